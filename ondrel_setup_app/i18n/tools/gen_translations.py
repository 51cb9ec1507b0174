#!/usr/bin/env python3
"""Generates the text tables and the typed text accessors of the app.

Input: one ordered table per language (texts/<code>.tsv). Every line is
    <dotted key><TAB><text>
or, for a plural text, one line per form:
    <dotted key>#<category><TAB><text>
Empty lines and lines starting with '#' are ignored. In a text, "\\n" stands for a line
break, "\\t" for a tab and "\\\\" for a backslash; "{name}" marks a named parameter.

The English table defines the keys, their order, their parameters and so the accessors.
Every other table must hold exactly the same keys in the same order, with the same
parameter names and plural forms that include "other"; any difference fails the build.

Output: <out>/translations_generated.h (one accessor class per namespace path) and
<out>/translations_generated.cpp (the accessor bodies and the tables as static data).
"""
import os
import re
import sys

LANGS = ['en', 'de', 'es', 'fr', 'it', 'nl', 'pt']
PLURAL_CATEGORIES = ['zero', 'one', 'two', 'few', 'many', 'other']
INT_PARAMS = {'n', 'count', 'percent'}
SEGMENT = re.compile(r'^[a-z][A-Za-z0-9]*$')
PARAM = re.compile(r'\{([a-z][A-Za-z0-9]*)\}')
CPP_KEYWORDS = set('''alignas alignof and and_eq asm auto bitand bitor bool break case catch
char char8_t char16_t char32_t class compl concept const consteval constexpr constinit
const_cast continue co_await co_return co_yield decltype default delete do double
dynamic_cast else enum explicit export extern false float for friend goto if inline int
long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected
public register reinterpret_cast requires return short signed sizeof static static_assert
static_cast struct switch template this thread_local throw true try typedef typeid
typename union unsigned using virtual void volatile wchar_t while xor xor_eq
_root locale text'''.split())


class TableError(Exception):
    pass


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == '\\':
            if i + 1 >= len(text):
                raise TableError(f'{where}: dangling backslash')
            e = text[i + 1]
            if e == 'n':
                out.append('\n')
            elif e == 't':
                out.append('\t')
            elif e == '\\':
                out.append('\\')
            else:
                raise TableError(f'{where}: unknown escape \\{e}')
            i += 2
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def read_table(path):
    """Returns an ordered list of (key, value); value is a text or a dict of forms."""
    entries = []
    index = {}
    with open(path, encoding='utf-8') as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.rstrip('\n').rstrip('\r')
            if not line.strip() or line.startswith('#'):
                continue
            where = f'{path}:{lineno}'
            if '\t' not in line:
                raise TableError(f'{where}: expected <key><TAB><text>')
            key, text = line.split('\t', 1)
            text = unescape(text, where)
            category = None
            if '#' in key:
                key, category = key.split('#', 1)
                if category not in PLURAL_CATEGORIES:
                    raise TableError(f'{where}: unknown plural category {category!r}')
            segments = key.split('.')
            if not 1 <= len(segments) <= 3 or not all(SEGMENT.match(s) for s in segments):
                raise TableError(f'{where}: bad key {key!r}')
            if category is None:
                if key in index:
                    raise TableError(f'{where}: duplicate key {key}')
                index[key] = len(entries)
                entries.append((key, text))
            else:
                if key in index:
                    value = entries[index[key]][1]
                    if not isinstance(value, dict) or entries[-1][0] != key:
                        raise TableError(f'{where}: plural forms of {key} must follow each other')
                    if category in value:
                        raise TableError(f'{where}: duplicate form {category} of {key}')
                    value[category] = text
                else:
                    index[key] = len(entries)
                    entries.append((key, {category: text}))
    return entries


def params_of(value):
    texts = value.values() if isinstance(value, dict) else [value]
    names = []
    for t in texts:
        for name in PARAM.findall(t):
            if name not in names:
                names.append(name)
    return names


def c_string(text):
    data = text.encode('utf-8')
    out = ['"']
    prev_hex = False
    for b in data:
        ch = chr(b)
        if ch == '"':
            out.append('\\"'); prev_hex = False
        elif ch == '\\':
            out.append('\\\\'); prev_hex = False
        elif ch == '\n':
            out.append('\\n'); prev_hex = False
        elif ch == '\t':
            out.append('\\t'); prev_hex = False
        elif 0x20 <= b < 0x7f and ch != '?':
            if prev_hex and ch in '0123456789abcdefABCDEF':
                out.append('""')
            out.append(ch); prev_hex = False
        else:
            out.append('\\x%02x' % b); prev_hex = True
    out.append('"')
    return ''.join(out)


def class_name(path):
    return 'Translations' + ''.join(s[0].upper() + s[1:] for s in path)


def main():
    if len(sys.argv) != 3:
        print('usage: gen_translations.py <texts dir> <output dir>', file=sys.stderr)
        return 2
    texts_dir, out_dir = sys.argv[1], sys.argv[2]
    tables = {lang: read_table(os.path.join(texts_dir, lang + '.tsv')) for lang in LANGS}

    english = tables['en']
    keys = [k for k, _ in english]
    params = {}
    plural_keys = []
    for key, value in english:
        params[key] = params_of(value)
        if isinstance(value, dict):
            if 'other' not in value:
                raise TableError(f'en: plural {key} has no "other" form')
            if len(params[key]) != 1 or params[key][0] not in INT_PARAMS:
                raise TableError(f'en: plural {key} must take exactly one integer parameter')
            plural_keys.append(key)
        seg = key.split('.')
        if seg[-1] in CPP_KEYWORDS:
            raise TableError(f'en: key {key} cannot be an accessor name')
    key_set = set(keys)
    for key in keys:
        # A namespace may not share its path with a key.
        for i in range(1, key.count('.') + 1):
            prefix = '.'.join(key.split('.')[:i])
            if prefix in key_set:
                raise TableError(f'en: {prefix} is both a key and a namespace')

    for lang in LANGS[1:]:
        table = tables[lang]
        lang_keys = [k for k, _ in table]
        if lang_keys != keys:
            missing = [k for k in keys if k not in lang_keys]
            extra = [k for k in lang_keys if k not in key_set]
            if missing or extra:
                raise TableError(f'{lang}: missing keys {missing}, unknown keys {extra}')
            first = next(i for i, (a, b) in enumerate(zip(keys, lang_keys)) if a != b)
            raise TableError(f'{lang}: key order differs from English at {lang_keys[first]}')
        for (key, value), (_, en_value) in zip(table, english):
            if isinstance(value, dict) != isinstance(en_value, dict):
                raise TableError(f'{lang}: {key} must be ' + ('a plural' if isinstance(en_value, dict) else 'a plain text'))
            if isinstance(value, dict) and 'other' not in value:
                raise TableError(f'{lang}: plural {key} has no "other" form')
            if set(params_of(value)) != set(params[key]):
                raise TableError(f'{lang}: {key} has parameters {params_of(value)}, English has {params[key]}')
            texts = value.values() if isinstance(value, dict) else [value]
            if any(not t for t in texts):
                raise TableError(f'{lang}: {key} is empty')

    # Namespace tree, in table order.
    namespaces = {}   # path tuple -> list of ('key', index) / ('ns', path)
    order = []
    def ensure(path):
        if path not in namespaces:
            namespaces[path] = []
            order.append(path)
            if path:
                parent = path[:-1]
                ensure(parent)
                namespaces[parent].append(('ns', path))
    ensure(())
    for i, key in enumerate(keys):
        seg = tuple(key.split('.'))
        ensure(seg[:-1])
        namespaces[seg[:-1]].append(('key', i))

    def signature(key):
        args = []
        for p in params[key]:
            args.append(('qint64 ' if p in INT_PARAMS else 'const QString &') + p)
        return ', '.join(args)

    def declare_members(lines, path, indent):
        for kind, item in namespaces[path]:
            if kind == 'ns':
                lines.append(f'{indent}{class_name(item)} {item[-1]};')
            else:
                key = keys[item]
                name = key.split('.')[-1]
                lines.append(f'{indent}QString {name}({signature(key)}) const; // {key}')

    h = []
    h.append('// Generated by gen_translations.py from the text tables. Do not edit.')
    h.append('#pragma once')
    h.append('#include <QString>')
    h.append('')
    h.append('namespace ondrel {')
    h.append('')
    h.append('class Translations;')
    h.append('')
    h.append('namespace i18n {')
    h.append(f'inline constexpr int kKeyCount = {len(keys)};')
    h.append(f'inline constexpr int kPluralKeyCount = {len(plural_keys)};')
    h.append(f'inline constexpr int kLanguageCount = {len(LANGS)};')
    h.append('struct KeyInfo;')
    h.append('struct LanguageTable;')
    h.append('extern const KeyInfo kKeys[kKeyCount];')
    h.append('extern const LanguageTable *const kLanguageTables[kLanguageCount];')
    h.append('} // namespace i18n')
    h.append('')
    # Nested namespaces must be complete before their parents: deepest first.
    for path in sorted((p for p in order if p), key=lambda p: -len(p)):
        cname = class_name(path)
        h.append(f'/// Texts of "{".".join(path)}".')
        h.append(f'class {cname} {{')
        h.append('public:')
        h.append(f'    explicit {cname}(const Translations *root);')
        declare_members(h, path, '    ')
        h.append('')
        h.append('private:')
        h.append('    const Translations *_root;')
        h.append('};')
        h.append('')
    h.append('/// Members of the root of every text table (title and the namespaces).')
    h.append('class TranslationsRootMembers {')
    h.append('public:')
    h.append('    explicit TranslationsRootMembers(const Translations *root);')
    declare_members(h, (), '    ')
    h.append('')
    h.append('private:')
    h.append('    const Translations *_root;')
    h.append('};')
    h.append('')
    h.append('} // namespace ondrel')
    h.append('')

    c = []
    c.append('// Generated by gen_translations.py from the text tables. Do not edit.')
    c.append('#include "ondrel_setup_app/i18n/translations.h"')
    c.append('#include "ondrel_setup_app/i18n/text_table.h"')
    c.append('')
    c.append('namespace ondrel {')
    c.append('namespace i18n {')
    c.append('namespace {')
    for lang in LANGS:
        table = tables[lang]
        c.append(f'const char *const kTexts_{lang}[kKeyCount] = {{')
        for key, value in table:
            text = value['other'] if isinstance(value, dict) else value
            c.append(f'    {c_string(text)},')
        c.append('};')
        c.append(f'const char *const kPlurals_{lang}[kPluralKeyCount * kPluralCategoryCount] = {{')
        for key, value in table:
            if isinstance(value, dict):
                forms = ', '.join(c_string(value[cat]) if cat in value else 'nullptr'
                                  for cat in PLURAL_CATEGORIES)
                c.append(f'    {forms},')
        c.append('};')
        c.append(f'const LanguageTable kTable_{lang} = {{AppLocale::{lang}, kTexts_{lang}, kPlurals_{lang}}};')
    c.append('} // namespace')
    c.append('')
    c.append('const KeyInfo kKeys[kKeyCount] = {')
    for i, key in enumerate(keys):
        value = english[i][1]
        if isinstance(value, dict):
            kind = 'ValueKind::Plural'
            slot = plural_keys.index(key)
        else:
            kind = 'ValueKind::Params' if params[key] else 'ValueKind::Plain'
            slot = -1
        c.append(f'    {{{c_string(key)}, {kind}, {c_string(",".join(params[key]))}, {slot}}},')
    c.append('};')
    c.append('const LanguageTable *const kLanguageTables[kLanguageCount] = {')
    c.append('    ' + ', '.join(f'&kTable_{lang}' for lang in LANGS))
    c.append('};')
    c.append('} // namespace i18n')
    c.append('')

    def define_members(path, cname):
        inits = [f'{item[-1]}(root)' for kind, item in namespaces[path] if kind == 'ns'] + ['_root(root)']
        c.append(f'{cname}::{cname}(const Translations *root) : {", ".join(inits)} {{}}')
        for kind, item in namespaces[path]:
            if kind != 'key':
                continue
            key = keys[item]
            name = key.split('.')[-1]
            value = english[item][1]
            if isinstance(value, dict):
                body = f'return _root->pluralText({item}, {params[key][0]});'
            elif params[key]:
                args = ', '.join(f'QString::number({p})' if p in INT_PARAMS else p for p in params[key])
                body = f'return _root->renderText({item}, {{{args}}});'
            else:
                body = f'return _root->text({item});'
            c.append(f'QString {cname}::{name}({signature(key)}) const {{ {body} }}')
        c.append('')

    for path in order:
        if path:
            define_members(path, class_name(path))
    define_members((), 'TranslationsRootMembers')
    c.append('} // namespace ondrel')
    c.append('')

    os.makedirs(out_dir, exist_ok=True)
    for name, lines in (('translations_generated.h', h), ('translations_generated.cpp', c)):
        path = os.path.join(out_dir, name)
        content = '\n'.join(lines)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(content)
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main())
    except TableError as e:
        print(f'gen_translations.py: error: {e}', file=sys.stderr)
        sys.exit(1)
