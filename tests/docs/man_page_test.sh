#!/usr/bin/env bash
# The man page must format without a single groff warning.
set -euo pipefail

page=${1:?usage: man_page_test.sh <page>}
if ! command -v groff >/dev/null; then
  echo "groff is not installed; skipping"
  exit 77
fi
warnings=$(groff -ww -man -z "$page" 2>&1)
if [[ -n $warnings ]]; then
  echo "$warnings"
  exit 1
fi
echo "$page formats cleanly"
