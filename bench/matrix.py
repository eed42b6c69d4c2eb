"""Runs each case against each relay, several times, and prints one table of medians and ratios."""

import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1]
REPS = 1 if "--quick" in sys.argv else int(next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--reps=")), 3))
ONLY = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--case=")]
PORT = 7400

CASES = [
    ("burst-1", dict(clients=2, senders=1, messages=200000, size=64)),
    ("burst-50", dict(clients=50, senders=1, messages=50000, size=64)),
    ("many-100", dict(clients=100, senders=10, messages=20000, size=64)),
    ("paced", dict(clients=20, senders=1, rate=1000, duration=5, size=64)),
    # The same while the window, its log holding a million lines, copies all of it once a
    # second, or answers a screen reader's question for its whole text.
    ("paced-copy", dict(clients=20, senders=1, rate=1000, duration=5, size=64, window="copy")),
    ("paced-reader", dict(clients=20, senders=1, rate=1000, duration=5, size=64, window="reader")),
    ("stuck", dict(clients=10, senders=1, messages=20000, size=1024, stuck=1)),
    ("stuck-base", dict(clients=10, senders=1, messages=20000, size=1024)),
    ("thousand", dict(clients=1000, senders=1, messages=2000, size=64, linger=1.5)),
    ("storm", dict(clients=1000, senders=1, messages=100, size=64, linger=1.5, storm=1)),
    ("idle", dict(clients=100, idle=5)),
    # About 50 MB through the log, in chunks of up to 1 MiB: what its memory costs.
    ("flood", dict(clients=2, senders=1, messages=800, size=65536, linger=1)),
    ("ten-thousand", dict(clients=10000, senders=1, messages=20, size=64, linger=2.5, timeout=150)),
    # As on a LAN: clients from ten addresses whose names a name server gives after 2 ms.
    ("lan", dict(clients=100, senders=10, messages=20000, size=64, sources=10)),
    ("lan-paced", dict(clients=20, senders=1, rate=1000, duration=5, size=64, sources=10)),
    # The same from ten addresses the name server never answers (the resolver gives up after 10 s).
    ("lan-silent", dict(clients=100, senders=10, messages=20000, size=64, sources=10, first=100)),
    ("lan-paced-silent", dict(clients=20, senders=1, rate=1000, duration=5, size=64, sources=10, first=100)),
]
LAN_CASES = ("lan", "lan-paced", "lan-silent", "lan-paced-silent")
NAME_SERVER = "127.0.0.53"
NAME_DELAY_MS = 2
# Ours twice: on the offscreen platform, where painting costs almost nothing, and as a user
# sees it, on a real X server (Xvfb).
# "hub": lanchat-hub, the relay without a window, its journal written to a file as a journal
# daemon would take it.
ALL_TARGETS = ["ours", "xcb", "hub", "ncat", "ref"]
TARGETS = ALL_TARGETS
ONLY_TARGETS = [t for a in sys.argv if a.startswith("--targets=") for t in a.split("=", 1)[1].split(",")]
# --base=DIR adds "base": the serverhost in DIR (an earlier build kept aside) on xcb, so that a
# change is measured side by side with what it changes, in one run; a second --base adds "base2".
BASES = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--base=")][:2]
BASE_NAMES = ["base", "base2"][:len(BASES)]
ALL_TARGETS = ALL_TARGETS + BASE_NAMES
# "wine": the Windows build's real Server window under Wine on the same Xvfb (bench/run builds it
# when asked for), driven through windowhost.exe; named only with --targets.
WINE = dict(host=os.environ.get("WINDOWHOST"), qt=os.environ.get("QT_WIN"), run=os.environ.get("RUN_UNDER_WINE"))
if "wine" in ONLY_TARGETS:
    ALL_TARGETS = ALL_TARGETS + ["wine"]
TARGETS = [t for t in ALL_TARGETS if not ONLY_TARGETS or t in ONLY_TARGETS]
DISPLAY = None


def start_wine(port):
    env = dict(os.environ, DISPLAY=DISPLAY)
    env.pop("QT_QPA_PLATFORM", None)
    proc = subprocess.Popen([WINE["run"], f"--qt={WINE['qt']}", WINE["host"], "server", "quiet"], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, preexec_fn=raise_nofile)
    proc.stdin.write(f"start {port}\nchat\n".encode())
    proc.stdin.flush()
    deadline = time.time() + 60
    while time.time() < deadline:
        line = proc.stderr.readline().decode(errors="replace")
        if not line or line.startswith("DONE chat"):
            break
    else:
        line = ""
    if not line.startswith("DONE chat"):
        proc.kill()
        raise RuntimeError("wine did not start")
    # What it says later is read as it comes: a full pipe would hold the window.
    import threading
    threading.Thread(target=lambda: proc.stderr.read(), daemon=True).start()
    return proc


def stop_wine(proc):
    """Closes the window as its Exit would."""
    try:
        proc.stdin.write(b"quit\n")
        proc.stdin.close()
    except BrokenPipeError:
        pass
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def wineserver_cpu():
    """The Wine server does the sockets' bookkeeping for its programs: its CPU counts too."""
    total = 0.0
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() == "wineserver64":
                        total += cpu_seconds(pid)
            except OSError:
                pass
    return total


def start(target, port, window=None):
    if target == "wine":
        return start_wine(port)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    if window:
        env.update(PRELOAD_LINES="1000000", WINDOW_WORK=window)
    if target in ["xcb"] + BASE_NAMES:
        env.update(QT_QPA_PLATFORM="xcb", DISPLAY=DISPLAY)
    if target in ("ours", "xcb"):
        cmd = [f"{BIN}/serverhost", str(port)]
    elif target in BASE_NAMES:
        cmd = [f"{BASES[BASE_NAMES.index(target)]}/serverhost", str(port)]
    elif target == "ref":
        cmd = [f"{BIN}/refrelay", str(port)]
    elif target == "hub":
        cmd = [f"{BIN}/../hub/lanchat-hub", str(port)]
    else:
        cmd = ["ncat", "-l", "127.0.0.1", str(port), "--broker", "--max-conns", "20000"]
    stdout = subprocess.PIPE
    if target == "hub":
        stdout = tempfile.TemporaryFile(prefix="lanchat-hub-journal-")
    proc = subprocess.Popen(cmd, stdout=stdout, stderr=subprocess.DEVNULL, env=env,
                            preexec_fn=raise_nofile)
    if target == "hub":
        proc.journal = stdout
    if target in ("ncat", "hub"):
        wait_listening(port)
    else:
        line = proc.stdout.readline().decode()
        if not line.startswith("READY"):
            proc.kill()
            raise RuntimeError(f"{target} did not start")
    return proc


def raise_nofile():
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def wait_listening(port):
    deadline = time.time() + 5
    while time.time() < deadline:
        # A listening socket shows in the kernel's table; no connection is made to find out.
        with open("/proc/net/tcp") as f:
            if any(l.split()[1].endswith(":%04X" % port) and l.split()[3] == "0A" for l in f.readlines()[1:]):
                return
        time.sleep(0.05)
    raise RuntimeError("ncat did not start")


def start_display():
    """Starts Xvfb on a free display number; returns the process and the display's name."""
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            c = f.read(1)
            if not c:
                proc.kill()
                raise RuntimeError("Xvfb did not start")
            number += c
    return proc, ":" + number.decode().strip()


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def rss_kib(pid):
    return status_kib(pid, "VmRSS")


def anon_kib(pid):
    """Memory of the process's own (heap, stacks, images), without the pages of the libraries it maps."""
    return status_kib(pid, "RssAnon")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_kib(pid):
    return status_kib(pid, "VmHWM")


def run_case(target, params, port):
    params = dict(params)
    proc = start(target, port, params.pop("window", None))
    try:
        args = [f"{BIN}/loadgen", "--port", str(port), "--timeout", "60"]
        for k, v in params.items():
            args += [f"--{k}", str(v)]
        if target == "ncat":
            args += ["--no-echo", "1"]
        cpu0 = cpu_seconds(proc.pid) + (wineserver_cpu() if target == "wine" else 0)
        rss0 = rss_kib(proc.pid)
        run = subprocess.run(args, capture_output=True, text=True, timeout=60 + params.get("timeout", 60))
        out = run.stdout.strip()
        if os.environ.get("BENCH_VERBOSE"):
            print(f"#   {target}: {out} {run.stderr.strip()}", flush=True)
        cpu1 = cpu_seconds(proc.pid) + (wineserver_cpu() if target == "wine" else 0)

        result = dict(kv.split("=", 1) for kv in out.split() if "=" in kv)
        result["peak_kib"] = peak_kib(proc.pid)
        result["rss_start_kib"] = rss0
        result["rss_end_kib"] = rss_kib(proc.pid)
        result["anon_end_kib"] = anon_kib(proc.pid)
        result["cpu_s"] = cpu1 - cpu0
    finally:
        if target == "wine":
            rest = ""
            stop_wine(proc)
        else:
            proc.send_signal(signal.SIGTERM)
            try:
                rest = (proc.communicate(timeout=5)[0] or b"").decode()
            except subprocess.TimeoutExpired:
                proc.kill()
                rest = (proc.communicate()[0] or b"").decode()
            if target == "hub":
                result["journal_mb"] = proc.journal.seek(0, os.SEEK_END) / 1e6
                proc.journal.close()
    # The most connections the server's status bar showed during the run.
    counts = [int(l.rsplit(" ", 1)[1]) for l in rest.splitlines()
              if l.startswith("STATUS") and "Connections: " in l]
    if counts:
        result["shown_connections"] = max(counts)
    result.update(host_figures(rest))
    return result


def host_figures(out):
    """The window host's last words: its longest gap between ticks and its log's size."""
    figures = {}
    for l in out.splitlines():
        if l.startswith("TICKS ") or l.startswith("LOG "):
            figures.update(kv.split("=", 1) for kv in l.split()[1:] if "=" in kv)
    if "chars" in figures:
        figures["log_mb"] = int(figures["chars"]) / 1e6
    return figures


def memory_rows(table):
    """What the log costs: RSS per character logged, and the peak against the log's size."""
    for t in ("ours", "xcb"):
        for case in ("flood", "many-100"):
            runs = table.get((case, t), [])
            grown = [(float(r["rss_end_kib"]) - float(r["rss_start_kib"])) * 1024 / float(r["chars"])
                     for r in runs if "chars" in r and float(r["chars"]) > 0]
            whole = [float(r["rss_end_kib"]) * 1024 / float(r["chars"]) for r in runs if "chars" in r]
            peak = [float(r["peak_kib"]) * 1024 / float(r["chars"]) for r in runs if "chars" in r]
            anon = [float(r["anon_end_kib"]) * 1024 / float(r["chars"]) for r in runs if "chars" in r]
            if grown:
                print(f"| {case} | {t}: bytes of RSS per character logged (growth over the run / whole RSS / peak "
                      f"/ anonymous memory at the end) | {statistics.median(grown):.2f} / "
                      f"{statistics.median(whole):.2f} / {statistics.median(peak):.2f} / {statistics.median(anon):.2f} |")


def isolate():
    """Runs the whole matrix in private mount and network namespaces (as root), where the name
    service is a name server of the bench's own; returns its process, or None without root."""
    if not os.environ.get("BENCH_ISOLATED"):
        if os.geteuid() != 0:
            print("# the lan cases need root for private namespaces: left out", flush=True)
            return None
        os.execvpe("unshare", ["unshare", "--mount", "--net", "--propagation", "private",
                               sys.executable] + sys.argv, dict(os.environ, BENCH_ISOLATED="1"))
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    folder = tempfile.mkdtemp(prefix="lanbench-")
    files = {
        "resolv.conf": f"nameserver {NAME_SERVER}\noptions timeout:5 attempts:2\n",  # Debian's defaults
        "hosts": "127.0.0.1 localhost\n",
        "nsswitch.conf": "hosts: files dns\n",
    }
    for name, text in files.items():
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        subprocess.run(["mount", "--bind", path, f"/etc/{name}"], check=True)
    names = subprocess.Popen([f"{BIN}/nameserver", NAME_SERVER, str(NAME_DELAY_MS)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    if not names.stdout.readline().startswith(b"READY"):
        names.kill()
        raise RuntimeError("the name server did not start")
    return names


def stop_names(names):
    if not names:
        return
    names.stdin.close()
    try:
        names.wait(timeout=5)
    except subprocess.TimeoutExpired:
        names.kill()
        names.wait()


def num(results, key):
    vals = [float(r[key]) for r in results if key in r]
    return statistics.median(vals) if vals else float("nan")


def main():
    global PORT, DISPLAY
    names = isolate() if not ONLY or any(c in ONLY for c in LAN_CASES) else None
    display, DISPLAY = start_display()
    try:
        load = os.getloadavg()
        table = run_all(names)
        if "logcopy" in ONLY:
            logcopy()
        print("\nload average (1, 5, 15 min) before: %.2f %.2f %.2f, after: %.2f %.2f %.2f"
              % (load + os.getloadavg()))
        report(table)
    finally:
        display.terminate()
        display.wait(timeout=10)
        stop_names(names)


def logcopy():
    """Select-all and copy of 200,000 lines, our log beside a QPlainTextEdit, on both platforms."""
    for platform in ("offscreen", "xcb"):
        env = dict(os.environ, QT_QPA_PLATFORM=platform)
        if platform == "xcb":
            env["DISPLAY"] = DISPLAY
        subprocess.run([os.path.join(BIN, "logcopy"), f"--reps={max(REPS, 3)}"], env=env, timeout=1800)


def run_all(names):
    global PORT
    table = {}
    for name, params in CASES:
        if ONLY and name not in ONLY:
            continue
        if name in LAN_CASES and names is None:
            continue
        # The relays take turns, repetition by repetition, so that a busy spell of the shared
        # machine falls on all of them alike.
        for _ in range(REPS):
            for target in TARGETS:
                PORT += 1
                table.setdefault((name, target), []).append(run_case(target, params, PORT))
        for target in TARGETS:
            runs = table[(name, target)]
            print(f"# {name:10} {target:5} " + " | ".join(
                " ".join(f"{k}={v}" for k, v in r.items() if k in
                         ("delivered", "msgs_per_s", "p99_us", "lost", "garbled", "stuck_cut", "peak_kib", "cpu_s",
                          "shown_connections", "warm_s", "error", "longest_gap_ms", "chars", "rss_end_kib",
                          "journal_mb"))
                for r in runs), flush=True)
    return table


def report(table):
    print()
    print(f"{os.cpu_count()} cores, {REPS} repetitions, medians")
    print()
    print("| case | figure | ours offscreen | ours xcb | ncat | reference | offscreen/ncat | xcb/ncat "
          "| xcb/reference |")
    print("|---|---|---|---|---|---|---|---|---|")

    def row(case, label, key, fmt="{:.0f}"):
        if not any((case, t) in table for t in TARGETS):
            return  # not run this time
        v = [num(table.get((case, t), []), key) for t in ("ours", "xcb", "ncat", "ref")]
        ratio = lambda a, b: f"{a / b:.2f}" if b and b == b and a == a else "-"
        print(f"| {case} | {label} | " + " | ".join("-" if x != x else fmt.format(x) for x in v)
              + f" | {ratio(v[0], v[2])} | {ratio(v[1], v[2])} | {ratio(v[1], v[3])} |")

    for case in ("burst-1", "burst-50", "many-100", "thousand"):
        row(case, "msgs/s", "msgs_per_s")
        row(case, "delivered", "delivered", "{:.4f}")
    row("paced", "p50 µs", "p50_us", "{:.0f}")
    row("paced", "p99 µs", "p99_us", "{:.0f}")
    row("paced", "delivered", "delivered", "{:.4f}")
    row("paced", "relay CPU s", "cpu_s", "{:.2f}")
    row("paced", "max µs", "max_us", "{:.0f}")
    for case in ("paced-copy", "paced-reader"):
        row(case, "p99 µs", "p99_us", "{:.0f}")
        row(case, "max µs", "max_us", "{:.0f}")
        row(case, "delivered", "delivered", "{:.4f}")
    row("stuck", "delivered to the others", "delivered", "{:.4f}")
    row("stuck", "stuck one cut off", "stuck_cut", "{:.0f}")
    row("stuck", "peak KiB", "peak_kib")
    row("stuck-base", "peak KiB", "peak_kib")
    row("thousand", "connections shown", "shown_connections")
    row("storm", "delivered", "delivered", "{:.4f}")
    row("storm", "connections shown", "shown_connections")
    row("storm", "s until the last hello arrived", "warm_s", "{:.2f}")
    row("idle", "CPU s over 5 s", "cpu_s", "{:.3f}")
    row("flood", "log MB (characters)", "log_mb", "{:.1f}")
    row("flood", "RSS at the end KiB", "rss_end_kib")
    row("flood", "peak KiB", "peak_kib")
    row("many-100", "log MB (characters)", "log_mb", "{:.1f}")
    row("many-100", "peak KiB", "peak_kib")
    ten_thousand_rows(row)
    row("lan", "msgs/s", "msgs_per_s")
    row("lan", "delivered", "delivered", "{:.4f}")
    row("lan-paced", "p50 µs", "p50_us", "{:.0f}")
    row("lan-paced", "p99 µs", "p99_us", "{:.0f}")
    row("lan-paced", "delivered", "delivered", "{:.4f}")
    row("lan-silent", "msgs/s", "msgs_per_s")
    row("lan-silent", "delivered", "delivered", "{:.4f}")
    row("lan-paced-silent", "p50 µs", "p50_us", "{:.0f}")
    row("lan-paced-silent", "p99 µs", "p99_us", "{:.0f}")
    row("lan-paced-silent", "delivered", "delivered", "{:.4f}")
    for t in ("ours", "xcb"):
        if ("lan-paced", t) in table and ("paced", t) in table:
            lan, local = num(table[("lan-paced", t)], "p99_us"), num(table[("paced", t)], "p99_us")
            print(f"\nlan-paced, {t}: p99 {lan:.0f} µs from ten named addresses against {local:.0f} µs "
                  f"from 127.0.0.1 in this run ({lan / local:.2f}×)")
    for t in BASE_NAMES:
        if ("paced", t) in table:
            r = table[("paced", t)]
            print(f"paced {t}: p50 {num(r, 'p50_us'):.0f} µs, p99 {num(r, 'p99_us'):.0f} µs, "
                  f"delivered {num(r, 'delivered'):.4f}, relay CPU {num(r, 'cpu_s'):.2f} s")
    paced_pairs(table)
    hub_rows(table)
    wine_rows(table)
    print()
    print("| case | figure (medians) |")
    print("|---|---|")
    memory_rows(table)
    for t in TARGETS if ("stuck", "ours") in table and ("stuck-base", "ours") in table else []:
        grow = num(table[("stuck", t)], "peak_kib") - num(table[("stuck-base", t)], "peak_kib")
        print(f"\nstuck: {t} peak memory grows by {grow:.0f} KiB over the run without the stuck client")



def paced_pairs(table):
    """Paced p99 and CPU of each pair of relays, taken repetition by repetition (the relays take
    turns, so each repetition's pair shares its spell of the machine): the median ratio, and the
    ratio of the medians."""
    pairs = [(a, b) for a, b in (("xcb", "ncat"), ("base", "ncat"), ("base2", "ncat"), ("xcb", "base"),
                                 ("xcb", "base2"), ("base2", "base"), ("ours", "ncat"), ("wine", "xcb"),
                                 ("hub", "ref"), ("hub", "ncat"))
             if ("paced", a) in table and ("paced", b) in table]
    for a, b in pairs:
        for key, label in (("p99_us", "p99"), ("cpu_s", "relay CPU")):
            ra, rb = table[("paced", a)], table[("paced", b)]
            per = [float(x[key]) / float(y[key]) for x, y in zip(ra, rb)
                   if key in x and key in y and float(y[key]) > 0]
            if per:
                print(f"paced {label} {a}/{b}: median of the repetitions' ratios {statistics.median(per):.2f} "
                      f"(ratio of medians {num(ra, key) / num(rb, key):.2f}); each: "
                      + ", ".join(f"{r:.2f}" for r in per))


def hub_rows(table):
    """The hub without a window beside ncat's broker and the reference relay."""
    if not any(t == "hub" for _, t in table):
        return
    print()
    print("| case | figure | hub | ncat | reference | hub/ncat | hub/reference |")
    print("|---|---|---|---|---|---|---|")
    figures = (("msgs_per_s", "msgs/s"), ("delivered", "delivered"), ("p50_us", "p50 µs"), ("p99_us", "p99 µs"),
               ("cpu_s", "relay CPU s"), ("rss_start_kib", "RSS at the start KiB"),
               ("rss_end_kib", "RSS at the end KiB"), ("peak_kib", "peak KiB"), ("journal_mb", "journal MB"))
    for case in [c for c, _ in CASES if (c, "hub") in table]:
        for key, label in figures:
            v = [num(table.get((case, t), []), key) for t in ("hub", "ncat", "ref")]
            if v[0] != v[0]:
                continue
            ratio = lambda a, b: f"{a / b:.2f}" if b and b == b and a == a else "-"
            print(f"| {case} | {label} | " + " | ".join("-" if x != x else f"{x:.4g}" for x in v)
                  + f" | {ratio(v[0], v[1])} | {ratio(v[0], v[2])} |")


def wine_rows(table):
    """The Windows build under Wine beside the native window on xcb, case by case."""
    if not any(t == "wine" for _, t in table):
        return
    print()
    print("| case | figure | native (xcb) | Windows build under Wine | Wine/native |")
    print("|---|---|---|---|---|")
    for case in sorted({c for c, t in table if t == "wine"}):
        for key in ("msgs_per_s", "delivered", "p50_us", "p99_us", "cpu_s", "peak_kib"):
            a, b = num(table.get((case, "xcb"), []), key), num(table.get((case, "wine"), []), key)
            if a == a or b == b:
                ratio = f"{b / a:.2f}" if a and a == a and b == b else "-"
                print(f"| {case} | {key} | {a:.4g} | {b:.4g} | {ratio} |")


def ten_thousand_rows(row):
    row("ten-thousand", "connections shown", "shown_connections")
    row("ten-thousand", "delivered", "delivered", "{:.4f}")
    row("ten-thousand", "msgs/s", "msgs_per_s")
    row("ten-thousand", "longest gap between ticks ms", "longest_gap_ms")
    row("ten-thousand", "relay CPU s", "cpu_s", "{:.2f}")
    row("ten-thousand", "peak KiB", "peak_kib")


main()
