#!/usr/bin/env bash
# Builds and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh ondrel_setup_app
exec "${ONDREL_BUILD_DIR:-build}/ondrel_setup_app/ondrel_setup_app"
