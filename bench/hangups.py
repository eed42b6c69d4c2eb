"""Peers that hang up abruptly: what they sent, counted at an observer and in the log.

Usage: python3 bench/hangups.py BIN [--base=DIR] [--rounds=N]
BIN holds serverhost (bench/run builds it); --base=DIR adds the serverhost of an earlier build,
side by side in one run. ncat's broker is measured beside them when ncat is installed.

The relay runs in chat mode, on Xvfb (xcb), with an observer connected first that reads all.
Raw peers on 127.0.0.1 send 29-byte lines with TCP_NODELAY. A peer that closes while echoes
wait unread in its socket makes its system answer with a reset, as a script that sends and exits
does. Cases:
  burst    20 peers at once, each sends 5 lines 5 ms apart, closes without reading its echoes
  held     the relay stopped for a moment (SIGSTOP, as a busy window holds it); peer A sends a
           line; peer B, holding an unread echo, sends 3 lines and closes; then it goes on
  stream   one peer sends 50 lines 1 ms apart and closes
  polite   as burst, but each peer half-closes and reads to the end
Prints per case and relay: bytes lost at the observer, rounds that lost any, lines missing from
the log (ours only).
"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BIN = sys.argv[1]
BASE = next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--base=")), None)
ROUNDS = int(next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--rounds=")), 20))
LINE = 29


def line(case, rnd, peer, k):
    text = f"{case[:2]} r{rnd:02d} p{peer:02d} l{k:02d} "
    return (text + "x" * (LINE - 1 - len(text)) + "\n").encode()


def start_display():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    number = os.read(r, 16).decode().strip()
    os.close(r)
    if not number:
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Relay:
    def __init__(self, target, display):
        self.target = target
        self.port = free_port()
        self.log = None
        if target == "ncat":
            self.proc = subprocess.Popen(["ncat", "-l", "127.0.0.1", str(self.port), "--broker"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 10
            while time.time() < deadline:
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.05)
            return
        host = f"{BIN}/serverhost" if target == "ours" else f"{BASE}/serverhost"
        self.log = tempfile.NamedTemporaryFile(suffix=".log", delete=False).name
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY=display, SERVERHOST_LOG=self.log,
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/lanchat-bench")
        self.proc = subprocess.Popen([host, str(self.port)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env)
        if not self.proc.stdout.readline().startswith(b"READY"):
            self.proc.kill()
            raise RuntimeError(f"{target} did not start")
        threading.Thread(target=self.proc.stdout.read, daemon=True).start()
        self.reports = []
        threading.Thread(target=lambda: self.reports.extend(self.proc.stderr.read().splitlines()),
                         daemon=True).start()

    def stop(self):
        """Ends the relay; returns its log's text (empty for ncat)."""
        self.proc.send_signal(signal.SIGCONT)
        self.proc.terminate()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if not self.log:
            return ""
        with open(self.log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        os.unlink(self.log)
        return text


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


class Observer:
    def __init__(self, port):
        self.sock = connect(port)
        self.data = bytearray()
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        self.sock.settimeout(0.2)
        while True:
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def settle(self, expected, limit=5.0):
        deadline = time.time() + limit
        while time.time() < deadline:
            with self.lock:
                if len(self.data) >= expected:
                    break
            time.sleep(0.02)
        time.sleep(0.2)
        with self.lock:
            return bytes(self.data)


def wait_connections(port, n):
    time.sleep(0.05 + 0.005 * n)


def burst(port, relay, rnd, polite=False):
    sent = []
    peers = [connect(port) for _ in range(20)]
    wait_connections(port, 20)
    go = threading.Barrier(len(peers))

    def run(i, s):
        go.wait()
        for k in range(5):
            if k:
                time.sleep(0.005)
            data = line("po" if polite else "bu", rnd, i, k)
            s.sendall(data)
        if polite:
            s.shutdown(socket.SHUT_WR)
            s.settimeout(5)
            try:
                while s.recv(65536):
                    pass
            except OSError:
                pass
        s.close()

    for i in range(len(peers)):
        sent += [line("po" if polite else "bu", rnd, i, k) for k in range(5)]
    threads = [threading.Thread(target=run, args=(i, s)) for i, s in enumerate(peers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    return sent


def held(port, relay, rnd):
    a, b = connect(port), connect(port)
    wait_connections(port, 2)
    first = line("he", rnd, 0, 0)
    a.sendall(first)
    time.sleep(0.1)  # its echo now waits unread at b
    relay.proc.send_signal(signal.SIGSTOP)
    time.sleep(0.05)
    mine = line("he", rnd, 0, 1)
    a.sendall(mine)
    time.sleep(0.01)
    lines = [line("he", rnd, 1, k) for k in range(3)]
    for data in lines:
        b.sendall(data)
    b.close()
    time.sleep(0.05)
    relay.proc.send_signal(signal.SIGCONT)
    time.sleep(0.3)
    a.close()
    return [first, mine] + lines


def stream(port, relay, rnd):
    s = connect(port)
    wait_connections(port, 1)
    lines = [line("st", rnd, 0, k) for k in range(50)]
    for data in lines:
        s.sendall(data)
        time.sleep(0.001)
    s.close()
    return lines


CASES = [("burst", burst, ROUNDS), ("held", held, 3), ("stream", stream, ROUNDS),
         ("polite", lambda p, r, n: burst(p, r, n, polite=True), ROUNDS)]


def measure(target, display, case, run, rounds):
    relay = Relay(target, display)
    observer = Observer(relay.port)
    time.sleep(0.2)
    lost_rounds = 0
    expected = 0
    sent_all = []
    for rnd in range(rounds):
        before = len(observer.settle(expected, 0))
        sent = run(relay.port, relay, rnd)
        sent_all += sent
        expected += sum(map(len, sent))
        got = observer.settle(expected)
        if len(got) - before < sum(map(len, sent)):
            lost_rounds += 1
        time.sleep(0.1)
    got = observer.settle(expected)
    log = relay.stop()
    observer.sock.close()
    missing = sum(1 for s in sent_all if s.decode().strip() not in log) if target != "ncat" else None
    reports = len(getattr(relay, "reports", []))
    return expected - len(got), expected, lost_rounds, rounds, missing, len(sent_all), reports


def main():
    targets = ["ours"] + (["base"] if BASE else [])
    if subprocess.run(["sh", "-c", "command -v ncat"], stdout=subprocess.DEVNULL).returncode == 0:
        targets.append("ncat")
    xvfb, display = start_display()
    try:
        print("| case | relay | bytes lost at the observer | rounds losing | log lines missing | reports |")
        print("|---|---|---|---|---|---|")
        for case, run, rounds in CASES:
            for target in targets:
                lost, total, bad, n, missing, lines, reports = measure(target, display, case, run, rounds)
                log = "—" if missing is None else f"{missing} of {lines}"
                rep = "—" if target == "ncat" else str(reports)
                print(f"| {case} | {target} | {lost:,} of {total:,} | {bad} of {n} | {log} | {rep} |", flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
