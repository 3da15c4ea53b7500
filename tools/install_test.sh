#!/usr/bin/env bash
# cmake --install of the build in $1 into a new prefix: the three tools, each with its man page, and
# the installed tools run from there.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for tool in qxsim qxpkg qxart; do
    [ -x "$prefix/bin/$tool" ] || { echo "install: no $prefix/bin/$tool" >&2; exit 1; }
    page="$prefix/share/man/man1/$tool.1"
    grep -q '^\.SH NAME' "$page" || { echo "install: $page has no NAME section" >&2; exit 1; }
    grep -q 'version' "$page" || { echo "install: $page names no --version option" >&2; exit 1; }
    version=$("$prefix/bin/$tool" --version)
    case "$version" in
    "$tool "*"QX-TM5"*) ;;
    *) echo "install: $tool --version says '$version'" >&2; exit 1 ;;
    esac
done
echo "install: qxsim, qxpkg and qxart with their man pages"
