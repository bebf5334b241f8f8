# Sourced by the scripts that run the real program: inside the fresh folder
# $work, the program's folder ($root), the folder it is started from ($cwd),
# and a stand-in xdg-open ($fakebin, to be put first on PATH) that records in
# $shell_log what it was asked to open and from where, so that no test ever
# opens a real application.
make_program_fixture() {
  root=$work/root
  cwd=$work/cwd
  fakebin=$work/bin
  shell_log=$work/log/xdg-open.log
  mkdir -p "$root" "$cwd" "$fakebin" "$work/log"
  chmod 777 "$work/log"
  cat >"$fakebin/xdg-open" <<EOF
#!/bin/sh
printf '%s|%s\n' "\$(pwd)" "\$*" >>'$shell_log'
EOF
  chmod 755 "$fakebin/xdg-open"
}
