# Sourced by tests/stages/40-package.sh (and by package-install-test.sh): installing the package with apt-get
# and purging it again, however the stage ends.
#
# apt-get install is never cut short. Stopping it half way leaves the package half-installed, and dpkg then
# wants `dpkg --configure -a` before it does anything else. So it runs in the background while the stage waits
# for it, and a stage that ends meanwhile (a TERM or INT that run-stage passes on at a timeout or Ctrl+C ends
# the shell at once; background commands do not get them) first waits, on its way out, for apt-get to finish,
# and then purges what it installed. The stage still fails with the signal's status. A purge that fails, at any
# end, fails the stage with its log and says how to remove the package by hand.
#
# The caller sets `package` and `out`, sources run-helpers.sh (log, fail, cleanup), sets `trap on_stage_exit
# EXIT`, and uses install_package and purge_ours; `started` must never hold apt-get's PID (cleanup would stop it).
# shellcheck shell=bash disable=SC2154

we_installed=0
install_pid=""
# How long a purge waits for another apt-get or dpkg to let go of dpkg's lock.
purge_lock_wait=300

installed_state() { dpkg-query -W -f='${db:Status-Status}' "$package" 2> /dev/null || true; }

# install_package DEB: installs DEB, and fails the stage if a package of that name is there already (it is
# the user's, and this stage would replace and then purge it) or if apt-get fails.
install_package()
{
    local deb="$1" state status=0
    state="$(installed_state)"
    if [[ -n "$state" && "$state" != "not-installed" ]]; then
        fail "the package $package is already on this machine ($state); this stage installs and purges its own" \
             "build and will not replace it. Remove it first: apt-get purge $package"
    fi

    log "installing it with apt-get"
    we_installed=1
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" > "$out/install.log" 2>&1 &
    install_pid=$!
    wait "$install_pid" || status=$?
    install_pid=""
    ((status == 0)) || { cat "$out/install.log"; fail "apt-get could not install $deb"; }
}

# purge_ours: purges the package if this stage installed it, after any apt-get install still running has
# finished. Returns 1, after saying so loudly, if the purge fails.
purge_ours()
{
    ((we_installed)) || return 0
    we_installed=0 # one attempt: a purge that failed is reported, not tried again on the way out

    if [[ -n "$install_pid" ]]; then
        log "FAIL: the stage ends while apt-get install (PID $install_pid) runs: waiting for it to finish" \
            "before purging (stopping it half way would leave $package half-installed)"
        # Its own outcome no longer matters: what it installed, if anything, is purged next.
        wait "$install_pid" 2> /dev/null || true
        install_pid=""
    fi

    log "purging $package"
    if ! DEBIAN_FRONTEND=noninteractive apt-get -o "DPkg::Lock::Timeout=$purge_lock_wait" purge -y -qq "$package" \
        > "$out/purge.log" 2>&1; then
        cat "$out/purge.log" >&2
        log "FAIL: apt-get purge $package failed, and the package this stage installed is still on this machine." \
            "Remove it by hand: apt-get purge $package (and dpkg --configure -a first if dpkg asks for it)"
        return 1
    fi
}

# The stage's EXIT trap: stops what the stage started, then purges. A shell ended by a signal runs it too,
# and still ends with the signal's status. Nothing interrupts the wait for apt-get or the purge any more.
on_stage_exit()
{
    trap '' TERM INT
    cleanup
    purge_ours || exit 1
}
