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
# The CJK font is a large install that only writers of Japanese want.
dpkg-deb -f "$deb" Suggests | grep -q 'fonts-noto-cjk' || fail "Suggests lacks fonts-noto-cjk"
if dpkg-deb -f "$deb" Recommends | grep -q 'fonts-noto-cjk'; then fail "fonts-noto-cjk is recommended"; fi
dpkg-deb -f "$deb" Recommends | tr ',' '\n' | grep -q '^ *qt6-wayland\b' || fail "Recommends lacks qt6-wayland"
for field in Maintainer Section Priority Description; do
    [ -n "$(dpkg-deb -f "$deb" $field)" ] || fail "no $field"
done

# The maintainer scripts reload udev's rules and apply them to both kinds of
# node the rule is for (hidraw and input), only where udevadm exists.
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
    [ -x "$work/control/$script" ] || { fail "no $script"; continue; }
    grep -q 'command -v udevadm' "$work/control/$script" || fail "$script runs udevadm unconditionally"
    trigger="$(grep 'udevadm control --reload-rules && udevadm trigger ' "$work/control/$script")"
    [ -n "$trigger" ] || fail "$script does not reload the rules"
    for subsystem in hidraw input; do
        echo "$trigger" | grep -q -- "--subsystem-match=$subsystem\b" || fail "$script does not trigger $subsystem"
    done
    sh -n "$work/control/$script" || fail "$script: syntax"
done

# The installed files as they are in the package.
dpkg-deb -x "$deb" "$work/root"
grep -qx 'Exec=trelvix --in-config-folder' "$work/root/usr/share/applications/trelvix.desktop" \
    || fail "the desktop entry does not start the program in its settings folder"
desktop-file-validate "$work/root/usr/share/applications/trelvix.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.trelvix.Trelvix.metainfo.xml" || fail "appstreamcli validate"
grep -q 'modalias>usb:v' "$work/root/usr/share/metainfo/org.trelvix.Trelvix.metainfo.xml" || fail "no USB modalias"

# The udev rule: well-formed (every line key, operator, quoted value, with
# assignments only to the keys that take them; and udev's own parser when it
# can run in a mount namespace of its own), and handing the user exactly the
# microscope's hidraw node and input event node, found by the USB ids the
# metainfo names.
rule="$work/root/usr/lib/udev/rules.d/70-trelvix-button.rules"
awk '
    /^[ \t]*(#|$)/ { next }
    {
        line = $0
        while (line != "") {
            if (!match(line, /^[A-Z_]+(\{[^{}"]*\})?(==|!=|\+=|-=|:=|=)"[^"]*"/)) { bad = 1; break }
            pair = substr(line, 1, RLENGTH)
            line = substr(line, RLENGTH + 1)
            key = pair; sub(/[{=!+:-].*/, "", key)
            op = pair; sub(/^[^"=!+:-]*(\{[^}]*\})?/, "", op); sub(/".*/, "", op)
            if (key !~ /^(ACTION|DEVPATH|KERNELS?|SUBSYSTEMS?|DRIVERS?|ATTRS?|SYSCTL|ENV|CONST|TAGS?|TEST|PROGRAM|RESULT|NAME|SYMLINK|OWNER|GROUP|MODE|SECLABEL|RUN|LABEL|GOTO|IMPORT|OPTIONS)$/) { bad = 1; break }
            if (key ~ /^(ACTION|DEVPATH|KERNELS?|SUBSYSTEMS?|DRIVERS?|ATTRS|CONST|TAGS|TEST|PROGRAM|RESULT)$/ && op !~ /^(==|!=)$/) { bad = 1; break }
            if (line == "") break
            if (!sub(/^, */, "", line)) { bad = 1; break }
        }
        if (bad) { print FILENAME ":" FNR ": malformed: " $0; exit 1 }
    }' "$rule" || fail "udev rule: syntax"
if [ "$(id -u)" -eq 0 ] && command -v udevadm >/dev/null 2>&1 && unshare -m true 2>/dev/null; then
    # udevadm test reads every rules file and reports the lines it cannot
    # parse. The rules directory it reads, its database and /dev, where it
    # would touch /dev/null's node, are private tmpfs here.
    # shellcheck disable=SC2016 # $1 is the inner shell's
    unshare -m sh -c 'mount -t tmpfs tmpfs /etc/udev/rules.d && mount -t tmpfs tmpfs /run/udev \
        && mount -t tmpfs tmpfs /dev && cp "$1" /etc/udev/rules.d/ \
        && udevadm test --action=add /sys/class/mem/null' sh "$rule" \
        > "$work/udevadm-test" 2>&1
    grep -q 'Reading rules file: /etc/udev/rules.d/70-trelvix-button.rules' "$work/udevadm-test" || fail "udevadm test did not read the rule"
    if grep '70-trelvix-button.rules:' "$work/udevadm-test"; then fail "udevadm: the rule does not parse"; fi
else
    echo "check-package: udevadm test skipped (it needs root, udevadm and a mount namespace)"
fi
ids="$(sed -n 's|.*<modalias>usb:v\([0-9A-F]\{4\}\)p\([0-9A-F]\{4\}\)d\*</modalias>.*|\1 \2|p' \
    "$work/root/usr/share/metainfo/org.trelvix.Trelvix.metainfo.xml" | tr 'A-F' 'a-f')"
vendor="${ids% *}" product="${ids#* }"
match="ATTRS{idVendor}==\"$vendor\", ATTRS{idProduct}==\"$product\""
grep -v -e '^#' -e '^$' "$rule" > "$work/rule-lines"
grep -q "^SUBSYSTEM==\"hidraw\", $match, TAG+=\"uaccess\"\$" "$work/rule-lines" \
    || fail "the udev rule does not give the hidraw node of $vendor:$product"
grep -q "^SUBSYSTEM==\"input\", KERNEL==\"event\*\", .*$match, TAG+=\"uaccess\"\$" "$work/rule-lines" \
    || fail "the udev rule does not give the input event node of $vendor:$product"
if grep 'uaccess' "$work/rule-lines" | grep -v -F "$match"; then fail "the udev rule gives a device of any vendor"; fi
zcat "$work/root/usr/share/man/man1/trelvix.1.gz" | grep -q -e 'in\\-config\\-folder' || fail "man page lacks --in-config-folder"

# The program is built with the distribution's hardening flags: position
# independent, relocations read-only and bound at start-up, stack protector,
# fortified libc calls.
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/trelvix > "$work/trelvix"
readelf -h "$work/trelvix" | grep -q 'Type: *DYN' || fail "/usr/bin/trelvix is not position independent"
readelf -lW "$work/trelvix" | grep -q 'GNU_RELRO' || fail "/usr/bin/trelvix has no read-only relocations"
readelf -dW "$work/trelvix" | grep -q -e 'BIND_NOW' -e 'FLAGS_1.*\bNOW\b' || fail "/usr/bin/trelvix is not bound at start-up"
readelf --dyn-syms -W "$work/trelvix" > "$work/symbols"
grep -q '__stack_chk_fail' "$work/symbols" || fail "/usr/bin/trelvix has no stack protector"
grep -q '__[a-z0-9_]*_chk\b' "$work/symbols" || fail "/usr/bin/trelvix calls no fortified functions"

# lintian, with its pedantic and informational tags, all listed for a reader
# of the log: no errors, no warnings, no hardening tag.
lintian --pedantic -I --tag-display-limit 0 "$deb" > "$work/lintian" 2>&1
cat "$work/lintian"
if grep -q '^E:' "$work/lintian"; then fail "lintian reports errors"; fi
if grep -q '^W:' "$work/lintian"; then fail "lintian reports warnings"; fi
if grep -q ': hardening-' "$work/lintian"; then fail "lintian reports missing hardening"; fi

[ $status -eq 0 ] && echo "check-package: $(basename "$deb") is fine"
exit $status
