"""The sysop's dashboard in a real browser (headless chromium over its DevTools pipe):
`pcehost serve` shows running doors' screens cell for cell as their screen dumps have
them, keys typed in the page are the door's local keys (the status bar, Shift-arrows,
Alt-C chat, Alt-J's shell), a page tone flashes the node's tile, the node list and the
counters match the calls, a node that ends goes and one that starts comes, a call's
recording replays to the screen the caller saw (in the page and in asciinema); without
the token nothing answers, a WebSocket from another origin is refused, and a Unix socket
serves a reverse proxy."""

import http.client
import http.server
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time

import harness
from browser import ALT, CTRL, SHIFT, Browser
from harness import BUILD, KEOPAGER, PCEHOST, TcpCaller, check, clean_env
from remote_caller import Terminal
from test_watch import Door, plain, wait_until

# Each tile's (or the full view's) screen as rows of (text, attributes), read from the
# spans the page drew: f<n> b<n> and bl for blink.
READ_SCREEN = r"""
function readScreen(box) {
  const rows = [];
  for (const r of box.querySelectorAll('.row')) {
    let text = '', attrs = [];
    for (const s of r.children) {
      const m = /f(\d+) b(\d+)/.exec(s.className);
      const a = Number(m[1]) | (Number(m[2]) << 4) | (s.classList.contains('bl') ? 128 : 0);
      for (const ch of s.textContent) { text += ch; attrs.push(a); }
    }
    rows.push([text, attrs]);
  }
  return rows;
}
"""

TILES = READ_SCREEN + r"""
(() => { const out = {};
  for (const t of document.querySelectorAll('.tile')) out[t.dataset.node] = readScreen(t.querySelector('.screen'));
  return out; })()
"""

# Kept by the test in the page: each node's last screen and whether its tile flashed, so a
# node's last screen is still at hand once its tile has gone.
RECORDER = READ_SCREEN + r"""
window.seen = {}; window.flashed = {};
const snap = () => {
  for (const t of document.querySelectorAll('.tile')) {
    window.seen[t.dataset.node] = readScreen(t.querySelector('.screen'));
    if (t.classList.contains('alert')) window.flashed[t.dataset.node] = true;
  }
};
new MutationObserver(snap).observe(document.getElementById('grid'),
  {subtree: true, childList: true, characterData: true, attributes: true});
snap(); true
"""


class Serve:
    """pcehost serve on a free loopback port; the token from the address it prints."""

    def __init__(self, *args, env=None):
        self.proc = subprocess.Popen([PCEHOST, "serve", *args, "--listen", "127.0.0.1:0"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=clean_env(**(env or {})))
        line = self.proc.stdout.readline().decode().strip()
        check(line or self.proc.wait(timeout=10) != 2 or b"unknown verb" not in self.proc.stderr.read(),
              "pcehost was built without serve: install libcivetweb-dev and configure again")
        m = re.fullmatch(r"open (http://127\.0\.0\.1:(\d+))/\?token=([0-9a-f]{32,})", line)
        check(m, "pcehost serve printed %r; stderr: %r" % (line, self.proc.stderr.read1(4096)
                                                           if self.proc.poll() is not None else ""))
        self.url, self.base, self.port, self.token = line.split()[1], m[1], int(m[2]), m[3]

    def request(self, method, path, headers=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        c.request(method, path, headers=headers or {})
        r = c.getresponse()
        body = r.read()
        c.close()
        return r.status, dict(r.getheaders()), body

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(timeout=10)


def same_as_dump(dump, rows):
    """None when the page's rows hold the dumped screen cell for cell (a blank cell shows
    only its background), else where they differ."""
    text, attrs = harness.read_dump(dump)
    if len(rows) != len(text):
        return "the page has %d rows, the dump %d" % (len(rows), len(text))
    for y, (want, want_attrs) in enumerate(zip(text, attrs)):
        got, got_attrs = rows[y]
        if len(got) != 80:
            return "row %d has %d cells in the page" % (y + 1, len(got))
        for x in range(80):
            w, g = want_attrs[x], got_attrs[x]
            if want[x] != got[x] or ((w if want[x] != " " else w & 0x70) !=
                                     (g if got[x] != " " else g & 0x70)):
                return "row %d col %d: door %r %02x, page %r %02x" % (y + 1, x + 1, want[x], w,
                                                                     got[x], g)
    return None


def full_text(b):
    return b.js("document.getElementById('full-screen').textContent")


LIVE = ("!window.stale && (document.getElementById('link') || {}).textContent === 'live'")


def open_page(b, serve, url=None):
    """Navigates and waits for the new page's live link (a navigation returns before the
    old document is gone, which is marked so as not to be taken for the new one)."""
    b.js("window.stale = true")
    b.go(url or serve.url)
    wait_until(lambda: b.js(LIVE), what="the page's live link")


def test_dashboard_shows_and_drives_two_doors():
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "host")
        doors = [Door(host, 1, name="Jo Caller"), Door(host, 2, name="Al Other")]
        serve = b = None
        try:
            for d in doors:
                d.wait_serving()
            serve = Serve(host)
            b = Browser()
            open_page(b, serve)
            wait_until(lambda: sorted(b.js(TILES)) == ["1", "2"], what="two tiles")
            b.js(RECORDER)
            auth = {"Authorization": "Bearer " + serve.token}
            listed = json.loads(serve.request("GET", "/api/nodes", auth)[2])
            check(sorted((n["node"], n["caller"], n["doing"], n["left"], n["viewers"]) for n in listed) ==
                  [(1, "Jo Caller", "at the prompt", 60, 0), (2, "Al Other", "at the prompt", 60, 0)],
                  "/api/nodes: %r" % listed)
            check(sorted(n["pid"] for n in listed) == sorted(d.proc.pid for d in doors),
                  "/api/nodes' processes: %r" % listed)

            # Node 1 full size: F2 shows the bar's second page, Shift-Up adds a minute.
            b.js("document.querySelector('.tile[data-node=\"1\"]').click()")
            wait_until(lambda: "Reason:" in full_text(b), what="node 1 full size")
            b.key("F2", "F2", 113)
            wait_until(lambda: "Min [ 60]" in full_text(b), what="F2's page of the bar",
                       shown=lambda: full_text(b))
            b.key("ArrowUp", "ArrowUp", 38, SHIFT)
            wait_until(lambda: "Min [ 61]" in full_text(b), what="a minute more")

            # Alt-C chats: what the sysop types in the page reaches the caller's socket.
            caller = doors[0].caller
            mark = len(caller.received)
            b.key("c", "KeyC", 67, ALT)
            doing = "(document.querySelector('.tile[data-node=\"1\"] .v-doing') || {}).textContent"
            wait_until(lambda: b.js(doing) == "chat", what="the tile to say chat",
                       shown=lambda: b.js("document.getElementById('link').textContent + ' ' + "
                                          "document.getElementById('grid').innerText"))
            b.type("hi sysop")

            def chat_arrived():
                caller.pump(0.05)
                return "hi sysop" in plain(caller.received[mark:])
            wait_until(chat_arrived, what="the chat typed in the page at the caller")
            b.key("Escape", "Escape", 27)
            wait_until(lambda: b.js(doing) != "chat", what="Esc to end the chat")
            b.key("]", "BracketRight", 221, CTRL)
            wait_until(lambda: b.js("document.getElementById('full').hidden"),
                       what="Ctrl-] to close the full view")

            # Both doors page; the tone flashes the tiles; the page is saved for the README.
            for d in doors:
                d.caller.send("seen in a browser\r")
            wait_until(lambda: b.js("Object.keys(window.flashed).sort().join()") == "1,2",
                       what="both tiles to flash with the tone")
            b.screenshot(os.path.join(BUILD, "serve-dashboard.png"))

            # Each door's last screen, as its dump has it, was the page's; then the tile went.
            for d in doors:
                check(d.caller.read_until_closed(), "node %d kept the line; the page shows:\n%s" % (
                    d.node, "\n".join(r[0] for r in b.js("window.seen")[str(d.node)])))
                check(d.proc.wait(timeout=30) == 0, "door exit code")
                d.caller.close()
            wait_until(lambda: b.js(TILES) == {}, what="the ended nodes' tiles to go")
            seen = b.js("window.seen")
            for d in doors:
                diff = same_as_dump(d.dump, seen[str(d.node)])
                check(diff is None, "node %d's last screen in the page: %s" % (d.node, diff))
            check(b.js("!document.getElementById('empty').hidden"), "no 'no door' line")

            # The counters by node: one call and one page each, the keys typed on node 1
            # (F2, Shift-Up, Alt-C, eight letters, Esc), and the bytes each caller got as of
            # the door's last report (its closing words, sent after its screen is no longer
            # served, are not among them).
            metrics = serve.request("GET", "/metrics", auth)[2].decode()
            for d in doors:
                for name, want in (("calls", 1), ("pages", 1), ("sysop_keys", 12 if d.node == 1 else 0)):
                    line = 'vantor_%s_total{node="%d"} %d' % (name, d.node, want)
                    check(line in metrics.split("\n"), "%s not in /metrics:\n%s" % (line, metrics))
                sent = re.search(r'^vantor_caller_bytes_total\{node="%d"\} (\d+)$' % d.node, metrics, re.M)
                check(sent and len(d.caller.received) - 256 <= int(sent[1]) <= len(d.caller.received),
                      "bytes to node %d's caller: %s of %d" % (d.node, sent and sent[1],
                                                                len(d.caller.received)))

            show = subprocess.run([PCEHOST, "show", os.path.join(host, "PCEDOOR.DA1")],
                                  capture_output=True, text=True).stdout
            check(re.search(r"^TimeLeft: 61$", show, re.M), "TimeLeft written back:\n" + show)

            # A door that starts now appears without a reload.
            late = Door(host, 3, name="Late Caller")
            doors.append(late)
            late.wait_serving()
            wait_until(lambda: list(b.js(TILES)) == ["3"], what="the new node's tile")
        finally:
            for d in doors:
                d.kill()
            if b:
                b.close()
            if serve:
                check(serve.stop() == 0, "pcehost serve's exit status")


def test_a_shell_in_the_page():
    """Alt-J typed in the page of a door without a terminal runs the shell there; its
    answers show in the page and exit brings the door's screen back."""
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "host")
        door = Door(host, 1, name="Jo Caller", extra_env={"COMSPEC": "C:\\bin\\sh"})
        serve = b = None
        try:
            door.wait_serving()
            serve = Serve(host)
            b = Browser()
            open_page(b, serve)
            wait_until(lambda: list(b.js(TILES)) == ["1"], what="the tile")
            b.js("document.querySelector('.tile').click()")
            wait_until(lambda: "Reason:" in full_text(b), what="node 1 full size")
            b.key("j", "KeyJ", 74, ALT)
            wait_until(lambda: 'Type "exit"' in full_text(b), what="the shell in the page",
                       shown=lambda: full_text(b))
            b.type("echo $((6*7))")
            b.key("Enter", "Enter", 13)
            wait_until(lambda: "42" in full_text(b).replace("6*7", ""), what="the shell's answer",
                       shown=lambda: full_text(b))
            # A page opened while the shell runs is drawn the shell's screen as it stands.
            open_page(b, serve, serve.base + "/")
            wait_until(lambda: list(b.js(TILES)) == ["1"], what="the tile again")
            b.js("document.querySelector('.tile').click()")
            wait_until(lambda: "42" in full_text(b).replace("6*7", ""),
                       what="the shell's screen in the new page", shown=lambda: full_text(b))
            b.type("exit")
            b.key("Enter", "Enter", 13)
            wait_until(lambda: "Reason:" in full_text(b) and "42" not in full_text(b),
                       what="the door's screen back", shown=lambda: full_text(b))
            check(door.finish() == 0, "the door did not end normally")
        finally:
            door.kill()
            if b:
                b.close()
            if serve:
                serve.stop()


def test_nothing_answers_without_the_token():
    with tempfile.TemporaryDirectory() as tmp:
        serve = Serve(tmp)
        try:
            token_file = os.path.join(tmp, ".vantor", "serve.token")
            check(os.stat(token_file).st_mode & 0o777 == 0o600, "the token file's mode")
            with open(token_file) as f:
                check(f.read().strip() == serve.token, "the token file holds the token")
            ws = {"Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Version": "13",
                  "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", "Origin": serve.base}
            routes = ["/", "/app.js", "/app.css", "/cp437.json", "/api/nodes", "/metrics",
                      "/api/recordings", "/api/replay?name=1-x.cast", "/nowhere"]
            bad = [{}, {"Cookie": "vantor_token=" + "0" * len(serve.token)},
                   {"Authorization": "Bearer " + serve.token[:-1]}]
            for headers in bad:
                for path in routes + ["/?token=" + serve.token[::-1]]:
                    status, _, body = serve.request("GET", path, headers)
                    check(status == 401 and body == b"", "GET %s with %r: %d %r" % (
                        path, headers, status, body[:60]))
                status, _, body = serve.request("GET", "/ws", {**ws, **headers})
                check(status == 401 and body == b"", "the WebSocket with %r: %d" % (headers, status))

            # The token in the address sets a strict, script-proof cookie and leaves the bar.
            status, h, _ = serve.request("GET", "/?token=" + serve.token)
            check(status == 303 and h.get("Location") == "/", "the first visit: %d %r" % (status, h))
            cookie = h.get("Set-Cookie", "")
            for part in ("vantor_token=" + serve.token, "HttpOnly", "SameSite=Strict"):
                check(part in cookie, "the cookie lacks %s: %r" % (part, cookie))
            status, h, _ = serve.request("GET", "/?token=" + serve.token, {"X-Forwarded-Proto": "https"})
            check("; Secure" in h.get("Set-Cookie", ""), "behind TLS: %r" % h)
            auth = {"Cookie": "vantor_token=" + serve.token}
            status, _, body = serve.request("GET", "/api/nodes", auth)
            check(status == 200 and json.loads(body) == [], "nodes with the cookie: %r" % body)
            status, _, body = serve.request("GET", "/metrics", {"Authorization": "Bearer " + serve.token})
            check(status == 200 and b"vantor_nodes_running 0" in body, "metrics: %r" % body)
            status, _, _ = serve.request("POST", "/api/nodes", auth)
            check(status == 405, "POST: %d" % status)
            status, _, _ = serve.request("GET", "/ws", {**ws, **auth, "Origin": "http://evil.example"})
            check(status == 403, "a WebSocket of another origin: %d" % status)
        finally:
            check(serve.stop() == 0, "pcehost serve's exit status")
        check(not os.path.exists(os.path.join(tmp, ".vantor", "serve.token")),
              "the token file outlives the server")


def unix_get(path, route, headers):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(path)
    s.sendall(("GET %s HTTP/1.1\r\nHost: bbs.example.org\r\nConnection: close\r\n%s\r\n" % (
        route, "".join("%s: %s\r\n" % kv for kv in headers.items()))).encode())
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split()[1]), body


def test_a_unix_socket_for_a_reverse_proxy():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "dashboard.sock")
        proc = subprocess.Popen([PCEHOST, "serve", tmp, "--listen", path], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=clean_env())
        try:
            line = proc.stdout.readline().decode().strip()
            m = re.fullmatch(r"serving on (.*): through the proxy in front, open /\?token=([0-9a-f]+)",
                             line)
            check(m and m[1] == path, "pcehost serve printed %r" % line)
            check(os.stat(path).st_mode & 0o777 == 0o660, "the socket's mode")
            status, body = unix_get(path, "/api/nodes", {})
            check(status == 401 and body == b"", "no token through the socket: %d %r" % (status, body))
            status, body = unix_get(path, "/api/nodes", {"Authorization": "Bearer " + m[2]})
            check(status == 200 and json.loads(body) == [], "the token through the socket: %d" % status)
        finally:
            proc.send_signal(signal.SIGTERM)
            check(proc.wait(timeout=10) == 0, "pcehost serve's exit status")
        check(not os.path.exists(path), "the socket outlives the server")


class OtherSite:
    """A page of another origin (another port of this machine: the same site, so the
    browser sends the dashboard's cookie along) that opens the dashboard's WebSocket."""

    def __init__(self, target_port):
        page = ("<script>const w = new WebSocket('ws://127.0.0.1:%d/ws');"
                "w.onopen = () => document.title = 'open';"
                "w.onclose = () => document.title = document.title || 'refused';</script>"
                % target_port).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *a):
                pass
        self.httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def test_a_websocket_from_another_origin_is_refused():
    with tempfile.TemporaryDirectory() as tmp:
        serve = Serve(tmp)
        other = OtherSite(serve.port)
        b = Browser()
        try:
            open_page(b, serve)  # the browser holds the cookie now
            b.go(other.url)
            wait_until(lambda: b.js("document.title") in ("open", "refused"),
                       what="the other site's WebSocket to settle")
            check(b.js("document.title") == "refused", "the other origin's WebSocket opened")
        finally:
            b.close()
            other.close()
            serve.stop()


def test_a_recording_replays_to_the_callers_screen():
    with tempfile.TemporaryDirectory() as tmp:
        host = os.path.join(tmp, "host")
        records = os.path.join(tmp, "records")
        os.mkdir(records)
        door = Door(host, 1, name="Jo Caller", extra_env={"VANTOR_RECORD": records})
        serve = b = None
        try:
            door.wait_serving()
            door.caller.send("recorded call\r")
            check(door.caller.read_until_closed(), "the door kept the line")
            rc = door.proc.wait(timeout=30)
            check(rc == 0, "door exit code %r" % rc)
            names = os.listdir(records)
            check(len(names) == 1 and re.fullmatch(r"1-\d{8}T\d{6}\.cast", names[0]),
                  "recordings: %r" % names)
            cast = os.path.join(records, names[0])
            check(os.stat(cast).st_mode & 0o777 == 0o600, "the recording's mode")

            # The caller's own terminal (pyte as an ANSI-BBS terminal, 80x25).
            want = Terminal(80, 25)
            want.feed(bytes(door.caller.received))

            with open(cast, encoding="utf-8") as f:
                head = json.loads(f.readline())
            check(head["version"] == 2 and (head["width"], head["height"]) == (80, 25),
                  "header %r" % head)

            # asciinema reads it: what it puts out on an 80x25 terminal is the caller's screen.
            cat = harness.PtyRun(["asciinema", "cat", cast])
            try:
                check(cat.wait_exit() == 0, "asciinema cat failed:\n" + cat.text())
                check([l.rstrip() for l in cat.screen.display] == [l.rstrip() for l in want.lines()],
                      "asciinema's screen:\n" + cat.text())
            finally:
                cat.close()

            # A telnet caller's window, as its client told it, is the recording's size.
            harness.make_remote_node(host, 2)
            teller = TcpCaller(telnet=True)
            told = subprocess.Popen([KEOPAGER, "-N2"], cwd=host, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    env=clean_env(VANTOR_COM1=teller.endpoint, VANTOR_RECORD=records,
                                                  PCEXPRESS=harness.dos_dir(host),
                                                  VANTOR_CONSOLE="headless"))
            try:
                teller.accept()
                iac, sb, se, will, wont, naws, ttype = 255, 250, 240, 251, 252, 31, 24
                teller.sock.sendall(bytes([iac, will, naws, iac, sb, naws, 0, 100, 0, 30, iac, se,
                                           iac, wont, ttype]))
                check(teller.wait_for("Reason:"), "the telnet caller never got the prompt")
                teller.send("told\r")
                check(teller.read_until_closed(), "the door kept the telnet line")
                check(told.wait(timeout=30) == 0, "the telnet call's exit code")
            finally:
                if told.poll() is None:
                    told.kill()
                teller.close()
            told_cast = [n for n in os.listdir(records) if n.startswith("2-")]
            check(len(told_cast) == 1, "recordings: %r" % os.listdir(records))
            with open(os.path.join(records, told_cast[0]), encoding="utf-8") as f:
                head = json.loads(f.readline())
            check((head["width"], head["height"]) == (100, 30), "the telnet call's header %r" % head)
            os.remove(os.path.join(records, told_cast[0]))

            serve = Serve(host, "--records", records)
            b = Browser()
            open_page(b, serve)
            # The node has ended: its recordings are there from the list all the same.
            listed = json.loads(serve.request("GET", "/api/recordings",
                                              {"Authorization": "Bearer " + serve.token})[2])
            check([r["name"] for r in listed] == names and listed[0]["node"] == 1, repr(listed))
            # Under the grid the recent calls, the ended node's among them; one replayed at 16x.
            wait_until(lambda: b.js("[...document.querySelectorAll('#all-recs li')].map("
                                    "e => e.textContent)") == ["Replay node 1, %s (%d KB)" % (
                                        listed[0]["start"], -(-listed[0]["size"] // 1024))],
                       what="the recording listed", shown=lambda: b.js(
                           "document.getElementById('all-recs').textContent"))
            b.js("document.querySelector('#speed').value = '16';"
                 "document.querySelector('#all-recs button').click(); true")
            wait_until(lambda: b.js("document.getElementById('replay-screen').dataset.done") == "1",
                       timeout=30, what="the replay to end")
            got = b.js(READ_SCREEN + "readScreen(document.getElementById('replay-screen'))"
                       ".map(r => r[0])")
            wantrows = want.lines()
            check([g.rstrip() for g in got] == [w.rstrip() for w in wantrows],
                  "the replay's last screen:\n%s\nthe caller's:\n%s" % ("\n".join(got),
                                                                       "\n".join(wantrows)))
        finally:
            door.kill()
            if b:
                b.close()
            if serve:
                serve.stop()


if __name__ == "__main__":
    harness.run_cases([
        test_nothing_answers_without_the_token,
        test_a_websocket_from_another_origin_is_refused,
        test_a_unix_socket_for_a_reverse_proxy,
        test_dashboard_shows_and_drives_two_doors,
        test_a_shell_in_the_page,
        test_a_recording_replays_to_the_callers_screen,
    ])
