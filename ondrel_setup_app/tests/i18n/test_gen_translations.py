#!/usr/bin/env python3
"""The text table generator refuses tables that would lose or garble texts."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..'))
GENERATOR = os.path.join(ROOT, 'ondrel_setup_app', 'i18n', 'tools', 'gen_translations.py')
TEXTS = os.path.join(ROOT, 'ondrel_setup_app', 'i18n', 'texts')


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.texts = os.path.join(self.dir, 'texts')
        shutil.copytree(TEXTS, self.texts)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_generator(self):
        return subprocess.run([sys.executable, GENERATOR, self.texts, os.path.join(self.dir, 'out')],
                              capture_output=True, text=True)

    def edit(self, lang, fn):
        path = os.path.join(self.texts, lang + '.tsv')
        with open(path, encoding='utf-8') as f:
            lines = f.read().split('\n')
        with open(path, 'w', encoding='utf-8') as f:
            f.write('\n'.join(fn(lines)))

    def test_real_tables_generate(self):
        result = self.run_generator()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.dir, 'out', 'translations_generated.h'), encoding='utf-8') as f:
            header = f.read()
        self.assertIn('QString deviceCount(qint64 n) const; // landingpage.deviceCount', header)
        self.assertIn('QString description(const QString &vendor, const QString &product) const;', header)

    def test_missing_key_fails(self):
        self.edit('it', lambda lines: [l for l in lines if not l.startswith('chart.house\t')])
        result = self.run_generator()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn('chart.house', result.stderr)

    def test_parameter_mismatch_fails(self):
        self.edit('fr', lambda lines: [l.replace('{version}', '{versio}') if l.startswith('menu.version\t') else l
                                       for l in lines])
        result = self.run_generator()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn('menu.version', result.stderr)

    def test_order_mismatch_fails(self):
        def swap(lines):
            i = next(i for i, l in enumerate(lines) if l.startswith('chart.day\t'))
            lines[i], lines[i + 1] = lines[i + 1], lines[i]
            return lines
        self.edit('nl', swap)
        result = self.run_generator()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn('order', result.stderr)

    def test_plural_without_other_fails(self):
        self.edit('de', lambda lines: [l for l in lines if not l.startswith('landingpage.deviceCount#other\t')])
        result = self.run_generator()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn('landingpage.deviceCount', result.stderr)

    def test_empty_text_fails(self):
        self.edit('pt', lambda lines: ['stepper.back\t' if l.startswith('stepper.back\t') else l for l in lines])
        result = self.run_generator()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn('stepper.back', result.stderr)

    def test_unknown_escape_fails(self):
        self.edit('es', lambda lines: [l + '\\q' if l.startswith('stepper.next\t') else l for l in lines])
        result = self.run_generator()
        self.assertNotEqual(result.returncode, 0)


if __name__ == '__main__':
    unittest.main()
