#!/usr/bin/env python3
"""Start-up time and idle memory of the window next to a bare Qt WebEngine window.

Each run starts the program under the current X display (run it inside xvfb-run), measures the
time from process start until it prints "ready" (the page loaded / with --ready scripts the empty
chat drawn), waits for it to settle, sums the RSS and the PSS of the process and all its children
(the WebEngine helpers), stops it and waits for its helpers to leave. Each round runs every
program once, starting with a different one each time, and the medians are reported with their
ratios to the bare window: the one loading the chat page file when --page is given (the file
`kestrill-cli --write-page FILE` writes), else the one on an empty page. --also NAME=PATH adds another build of the program to the same run
(an earlier one, to compare a change under the same load); --page FILE adds the minimal window
loading FILE (the chat page), which tells the page's share of the start from the program's. With
--ready scripts, "ready" waits until the page has also run the scripts handed to it at the load
(the program's empty chat), not just the load itself.

A desktop session has a D-Bus session bus; a bare X server does not, and without one the
toolkit's accessibility bridge spends each start trying to launch a bus. So when none is set, the
run gets one of its own (dbus-daemon), unless --no-session-bus is given.

The programs start with an empty HOME of their own, a first start. --home DIR starts them with
HOME=DIR as it is instead: a user with years of chats, say, written there by
kestrill_bench_search --data-home=DIR --corpus=10k.

    xvfb-run -a -s "-screen 0 1280x800x24" bench/startup.py APP MINIMAL [RUNS] [--also NAME=PATH]
        [--page FILE] [--ready load|scripts] [--no-session-bus] [--home DIR]
"""
import argparse, os, shutil, signal, statistics, subprocess, sys, tempfile, time


def tree(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def running(pid):
    """True while the process exists and has not exited (a zombie waiting to be reaped has)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def memory_kib(pids):
    """The summed PSS and RSS of the processes: RSS counts the pages they share once each."""
    pss = rss = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except OSError:
            pass
    return pss, rss


def measure(cmd, env, settle=3.0):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    line = proc.stdout.readline()
    ready = time.monotonic() - start
    if line.strip() != "ready":
        proc.kill()
        raise SystemExit(f"{cmd[0]} did not report ready: {line!r}")
    time.sleep(settle)
    pids = tree(proc.pid)
    mem = memory_kib(pids)
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # The engine's helpers outlive the program by a moment; the next start must not share the
    # machine with their exit, or whichever program runs next in a round pays for it.
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(running(p) for p in pids[1:]):
        time.sleep(0.02)
    time.sleep(0.3)
    return ready, mem


def main():
    parser = argparse.ArgumentParser(description="start-up time and idle memory")
    parser.add_argument("app")
    parser.add_argument("minimal")
    parser.add_argument("runs", nargs="?", type=int, default=5)
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PATH")
    parser.add_argument("--page", metavar="FILE")
    parser.add_argument("--ready", choices=["load", "scripts"], default="load")
    parser.add_argument("--no-session-bus", action="store_true")
    parser.add_argument("--home", metavar="DIR")
    args = parser.parse_args()
    programs = {"kestrill": [args.app]}
    for item in args.also:
        name, _, path = item.partition("=")
        programs[name] = [path]
    if args.page:
        programs["page"] = [args.minimal, os.path.abspath(args.page)]
    programs["minimal"] = [args.minimal]
    home = os.path.abspath(args.home) if args.home else tempfile.mkdtemp(prefix="kestrill-bench-")
    env = dict(os.environ, HOME=home, KESTRILL_REPORT_READY=args.ready)
    bus = None
    if not args.no_session_bus and not env.get("DBUS_SESSION_BUS_ADDRESS"):
        if shutil.which("dbus-daemon"):
            bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            address = bus.stdout.readline().strip()
            if address:
                env["DBUS_SESSION_BUS_ADDRESS"] = address
                print("session bus: the run's own")
            else:  # an empty address would count as "set" to the programs
                print("session bus: none (dbus-daemon did not start)")
        else:
            print("session bus: none (dbus-daemon is not installed)")
    try:
        report(args, measure_all(args, programs, env))
    finally:
        if bus:
            bus.send_signal(signal.SIGTERM)
            bus.wait()


def measure_all(args, programs, env):
    results = {k: [] for k in programs}
    for cmd in programs.values():  # warm the disk cache for all
        measure(cmd, env)
    order = list(programs.items())
    for run in range(args.runs):
        # Each round starts with another program, so none always follows the same one.
        shift = run % len(order)
        for name, cmd in order[shift:] + order[:shift]:
            results[name].append(measure(cmd, env))
    return results


def report(args, results):
    med = {k: (statistics.median(r for r, _ in v), statistics.median(m[0] for _, m in v),
               statistics.median(m[1] for _, m in v)) for k, v in results.items()}
    for k, (t, m, rss) in med.items():
        # The middle half of the runs shows how far one run's figure can be trusted.
        spread = ""
        if args.runs >= 4:
            q1, _, q3 = statistics.quantiles([r for r, _ in results[k]], n=4)
            spread = f", middle half {q1 * 1000:.0f}-{q3 * 1000:.0f} ms"
        print(f"{k:9s} ready {t * 1000:7.0f} ms   idle PSS {m / 1024:7.1f} MiB   RSS {rss / 1024:7.1f} MiB"
              f"   (median of {args.runs}{spread})")
    base = "page" if "page" in med else "minimal"
    base_t, base_m, base_rss = med[base]
    print(f"ratios to the bare window on {'the chat page file' if base == 'page' else 'an empty page'}:")
    for k, (t, m, rss) in med.items():
        if k != base:
            print(f"ratio     {k:9s} time {t / base_t:.2f}x   memory {m / base_m:.2f}x   RSS {rss / base_rss:.2f}x")


if __name__ == "__main__":
    main()
