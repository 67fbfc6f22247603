#!/bin/sh
# Looks into the Debian package without installing it: the files it puts on
# the system, its control fields and maintainer scripts, and what lintian,
# desktop-file-validate and appstreamcli say about it.
#   check-package.sh <trelvix_VERSION_ARCH.deb>
set -u
deb="$1"
status=0
fail() { echo "check-package: $*" >&2; status=1; }

[ -f "$deb" ] || { echo "check-package: no package $deb" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

version="$(dpkg-deb -f "$deb" Version)"
arch="$(dpkg-deb -f "$deb" Architecture)"
[ "$(basename "$deb")" = "trelvix_${version}_${arch}.deb" ] || fail "file name $(basename "$deb") is not trelvix_${version}_${arch}.deb"
[ "$(dpkg-deb -f "$deb" Package)" = trelvix ] || fail "package name"

# The file list: path, then mode for the ones whose mode matters.
dpkg-deb -c "$deb" > "$work/listing"
awk '{ print $6 }' "$work/listing" | sed 's|^\./|/|' > "$work/files"
for file in \
    /usr/bin/trelvix \
    /usr/share/applications/trelvix.desktop \
    /usr/share/icons/hicolor/16x16/apps/trelvix.png \
    /usr/share/icons/hicolor/48x48/apps/trelvix.png \
    /usr/share/icons/hicolor/256x256/apps/trelvix.png \
    /usr/share/icons/hicolor/scalable/apps/trelvix.svg \
    /usr/lib/udev/rules.d/70-trelvix-button.rules \
    /usr/share/metainfo/org.trelvix.Trelvix.metainfo.xml \
    /usr/share/man/man1/trelvix.1.gz \
    /usr/share/doc/trelvix/copyright; do
    grep -qx "$file" "$work/files" || fail "missing $file"
done
if grep -v -e '^/usr/' -e '^/$' "$work/files"; then fail "files outside /usr"; fi
grep -q '^-rwxr-xr-x .* \./usr/bin/trelvix$' "$work/listing" || fail "/usr/bin/trelvix is not 0755"

# Control fields.
depends="$(dpkg-deb -f "$deb" Depends)"
for dep in gstreamer1.0-plugins-base gstreamer1.0-plugins-good qt6-qpa-plugins libqt6widgets6 libgstreamer1.0-0 libjpeg62-turbo; do
    echo "$depends" | tr ',' '\n' | grep -q "^ *$dep\b" || fail "Depends lacks $dep: $depends"
done
dpkg-deb -f "$deb" Recommends | grep -q 'fonts-noto-cjk' || fail "Recommends lacks fonts-noto-cjk"
dpkg-deb -f "$deb" Recommends | tr ',' '\n' | grep -q '^ *qt6-wayland\b' || fail "Recommends lacks qt6-wayland"
for field in Maintainer Section Priority Description; do
    [ -n "$(dpkg-deb -f "$deb" $field)" ] || fail "no $field"
done

# The maintainer scripts reload udev's rules, only where udevadm exists.
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
    [ -x "$work/control/$script" ] || { fail "no $script"; continue; }
    grep -q 'command -v udevadm' "$work/control/$script" || fail "$script runs udevadm unconditionally"
    grep -q 'udevadm control --reload-rules && udevadm trigger --subsystem-match=hidraw' "$work/control/$script" \
        || fail "$script does not reload the rules"
    sh -n "$work/control/$script" || fail "$script: syntax"
done

# The installed files as they are in the package.
dpkg-deb -x "$deb" "$work/root"
grep -qx 'Exec=trelvix --in-config-folder' "$work/root/usr/share/applications/trelvix.desktop" \
    || fail "the desktop entry does not start the program in its settings folder"
desktop-file-validate "$work/root/usr/share/applications/trelvix.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.trelvix.Trelvix.metainfo.xml" || fail "appstreamcli validate"
grep -q 'modalias>usb:v' "$work/root/usr/share/metainfo/org.trelvix.Trelvix.metainfo.xml" || fail "no USB modalias"
grep -q 'TAG+="uaccess"' "$work/root/usr/lib/udev/rules.d/70-trelvix-button.rules" || fail "udev rule without uaccess"
zcat "$work/root/usr/share/man/man1/trelvix.1.gz" | grep -q -e 'in\\-config\\-folder' || fail "man page lacks --in-config-folder"

# lintian: no errors (warnings are listed for a reader of the log).
lintian --tag-display-limit 0 "$deb" > "$work/lintian" 2>&1
cat "$work/lintian"
if grep -q '^E:' "$work/lintian"; then fail "lintian reports errors"; fi

[ $status -eq 0 ] && echo "check-package: $(basename "$deb") is fine"
exit $status
