# Start-up under a UTF-8 locale, as on a user's machine: an applet that
# does nothing against /bin/true, and a shell that runs nothing against
# dash. Applets take the locale category by category where they use it.
startup_lang=${LANG-}
export LANG=C.UTF-8
RUNS=2000 WARMUP=100 compare "start-up, LANG=C.UTF-8" "$native/kovanix true" "/bin/true"
RUNS=2000 WARMUP=100 compare "sh -c : launch, C.UTF-8" "$native/kovanix sh -c :" "dash -c :"
if [ -n "$startup_lang" ]; then LANG=$startup_lang; else unset LANG; fi
