#!/usr/bin/env bash
# Copies the Material icons the app uses from the npm package "@material-design-icons/svg"
# into ondrel_core/theme/icons/ and rewrites the resource file that compiles them in.
#   mkdir -p /tmp/icons && (cd /tmp/icons && npm install @material-design-icons/svg)
#   tools/theme/copy_icons.sh /tmp/icons/node_modules/@material-design-icons/svg
# An icon is named "<name>" for the filled style and "<name>_outlined" for the outlined one.
set -euo pipefail
SRC=${1:?path to the svg package}
cd "$(dirname "$0")/../.."
OUT=ondrel_core/theme/icons
FILLED=(home settings feedback open_in_new description handshake chevron_right more_vert
  history info solar_power check_circle warning error menu arrow_back close wifi router
  qr_code_scanner search refresh devices bolt power memory lan cloud cable wifi_tethering
  update restart_alt delete visibility visibility_off lock key content_copy share bug_report
  language expand_more expand_less add edit check factory electric_meter hub settings_ethernet system_update)
OUTLINED=(feedback info description settings home help lock)
rm -rf "$OUT" && mkdir -p "$OUT"
for n in "${FILLED[@]}"; do cp "$SRC/filled/$n.svg" "$OUT/$n.svg"; done
for n in "${OUTLINED[@]}"; do cp "$SRC/outlined/$n.svg" "$OUT/${n}_outlined.svg"; done
cp "$SRC/LICENSE" "$OUT/LICENSE"
# Check marks for the style sheet's check boxes, in onPrimary of the dark and the light scheme.
sed 's/<svg /<svg fill="#00344B" /' "$SRC/filled/check.svg" > "$OUT/check_on_primary_dark.svg"
sed 's/<svg /<svg fill="#FFFFFF" /' "$SRC/filled/check.svg" > "$OUT/check_on_primary_light.svg"
# Drop-down arrows of combo boxes, in onSurfaceVariant of the dark and the light scheme.
sed 's/<svg /<svg fill="#C1C7CE" /' "$SRC/filled/expand_more.svg" > "$OUT/dropdown_arrow_dark.svg"
sed 's/<svg /<svg fill="#42474D" /' "$SRC/filled/expand_more.svg" > "$OUT/dropdown_arrow_light.svg"
# ... and of disabled combo boxes, in onSurface at the disabled opacity.
sed 's/<svg /<svg fill="#DFE3E7" fill-opacity="0.38" /' "$SRC/filled/expand_more.svg" > "$OUT/dropdown_arrow_disabled_dark.svg"
sed 's/<svg /<svg fill="#181C20" fill-opacity="0.38" /' "$SRC/filled/expand_more.svg" > "$OUT/dropdown_arrow_disabled_light.svg"
{
  echo '<!DOCTYPE RCC><RCC version="1.0">'
  echo '<qresource prefix="/icons">'
  for f in $(cd "$OUT" && ls *.svg | sort); do echo "  <file alias=\"$f\">icons/$f</file>"; done
  echo '</qresource>'
  echo '</RCC>'
} > ondrel_core/theme/ondrel_icons.qrc
