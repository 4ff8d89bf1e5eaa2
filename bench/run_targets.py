#!/usr/bin/env python3
"""Whole-program benchmark of count_matches against cat, rg and grep -F.

Makes its inputs from a fixed seed (or takes a real text file with --text),
runs every command of a case interleaved, page cache warm, reports to
/dev/null, and prints medians, ratios and peak memory.

    python3 bench/run_targets.py [--bin build/count_matches] [--data DIR]
                                 [--text FILE] [--runs N] [--only 1,4,...]
"""

import argparse
import glob
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

MiB = 1 << 20
GiB = 1 << 30
RARE = b"quixotic zebra"


TIME = shutil.which("time") or "/usr/bin/time"


def timed(cmd, cwd, shell=False, out=subprocess.DEVNULL):
    """Runs cmd with its output to `out`; returns (seconds, peak KiB of cmd or 0, exit status).

    A child forked from this interpreter starts with the interpreter's resident
    size, so the peak is taken by GNU time, a small process, when it is there.
    """
    peak_file = None
    if not shell and os.path.exists(TIME):
        peak_file = os.path.join(cwd, ".peak")
        cmd = [TIME, "-f", "%M", "-o", peak_file] + list(cmd)
    start = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, shell=shell, stdout=out, stderr=subprocess.DEVNULL)
    _, status, _ = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    peak = 0
    if peak_file:
        with open(peak_file) as f:
            lines = f.read().split()
            peak = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    return elapsed, peak, os.waitstatus_to_exitcode(status)


def case_dir(data, name, pattern, text_path):
    d = os.path.join(data, "case_" + name)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "match.txt"), "wb") as f:
        f.write(pattern + b"\n")
    link = os.path.join(d, "rawinput.txt")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.path.abspath(text_path), link)
    return d


def write_once(path, size_hint, make):
    if os.path.exists(path) and os.path.getsize(path) >= size_hint:
        return path
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        make(f)
    os.replace(tmp, path)
    return path


def real_corpus(text_file, limit=64 * MiB):
    """Real text: the given file, or source and documentation found on this machine."""
    if text_file:
        with open(text_file, "rb") as f:
            return f.read(limit)
    parts, size = [], 0
    globs = ["/usr/share/common-licenses/*", "/usr/include/**/*.h", "/usr/share/perl/**/*.pm",
             "/usr/lib/python3*/**/*.py", "/usr/share/doc/**/copyright"]
    for g in globs:
        for path in sorted(glob.glob(g, recursive=True)):
            if size >= limit or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as f:
                    b = f.read()
            except OSError:
                continue
            parts.append(b)
            size += len(b)
    return b"".join(parts)[:limit]


def make_inputs(data, text_file):
    os.makedirs(data, exist_ok=True)
    rng = random.Random(20261222)
    corpus = real_corpus(text_file)
    files = {}

    def big_text(f):
        written = 0
        while written < GiB:
            f.write(corpus)
            line = b"planted line %d: a %s here\n" % (rng.randrange(10**6), RARE)
            f.write(line)
            written += len(corpus) + len(line)

    files["text"] = write_once(os.path.join(data, "text_1g.txt"), GiB, big_text)
    files["text256"] = write_once(os.path.join(data, "text_256m.txt"), 256 * MiB,
                                  lambda f: f.write((corpus * (256 * MiB // len(corpus) + 1))[:256 * MiB]))
    files["a256"] = write_once(os.path.join(data, "a_256m.txt"), 256 * MiB,
                               lambda f: [f.write(b"a" * (16 * MiB)) for _ in range(16)])
    files["a32"] = write_once(os.path.join(data, "a_32m.txt"), 32 * MiB, lambda f: f.write(b"a" * (32 * MiB)))
    files["a4"] = write_once(os.path.join(data, "a_4m.txt"), 4 * MiB, lambda f: f.write(b"a" * (4 * MiB)))
    # 2^20 blocks of 256 bytes, each with one occurrence at a random place.
    blocks = []
    for _ in range(1 << 20):
        at = rng.randrange(0, 240)
        blocks.append(b"x" * at + b"needle" + b"x" * (250 - at))
    one_line = b"".join(blocks)
    files["one_line"] = write_once(os.path.join(data, "occ_one_line.txt"), 256 * MiB, lambda f: f.write(one_line))
    files["many_lines"] = write_once(os.path.join(data, "occ_many_lines.txt"), 256 * MiB,
                                     lambda f: f.write(b"".join(b[:-1] + b"\n" for b in blocks)))
    del one_line, blocks

    def run_then(byte, count, tail):
        def make(f):
            chunk = byte * (64 * MiB)
            left = count
            while left > 0:
                f.write(chunk[:min(left, len(chunk))])
                left -= min(left, len(chunk))
            f.write(tail)
        return make

    # Small alphabets: random letters in lines, with needles planted.
    def letters(alphabet, size, line_min, line_max, seed, plant):
        def make(f):
            r = random.Random(seed)
            table = bytes(alphabet[i % len(alphabet)] for i in range(256))
            raw = bytearray(b"".join(r.randbytes(16 * MiB).translate(table) for _ in range(size // (16 * MiB))))
            for needle, times in plant:
                for _ in range(times):
                    at = r.randrange(0, size - len(needle))
                    raw[at:at + len(needle)] = needle
            out, at = [], 0
            while at < size:
                n = r.randint(line_min, line_max)
                out.append(bytes(raw[at:at + n]))
                at += n
            f.write(b"\n".join(out) + b"\n")
        return make

    files["dna"] = write_once(os.path.join(data, "dna_256m.txt"), 256 * MiB,
                              letters(b"ACGT", 256 * MiB, 60, 80, 4, [(p, 3000) for p in dna_present()]))
    files["binary"] = write_once(os.path.join(data, "binary_256m.txt"), 256 * MiB,
                                 letters(b"ab", 256 * MiB, 100, 100, 2, [(p, 3000) for p in binary_present()]))
    files["abab"] = write_once(os.path.join(data, "abab_256m.txt"), 256 * MiB,
                               lambda f: [f.write(b"ab" * (8 * MiB)) for _ in range(16)])

    files["empty_lines"] = write_once(os.path.join(data, "empty_lines_2g.txt"), (1 << 31) + 5,
                                      run_then(b"\n", (1 << 31) + 2, b"ab\n"))
    files["long_line"] = write_once(os.path.join(data, "long_line_2g.txt"), (1 << 31) + 3,
                                    run_then(b"x", (1 << 31) + 1, b"ab"))
    return corpus, files


def fixed_letters(alphabet, n, seed):
    r = random.Random(seed)
    return bytes(r.choice(alphabet) for _ in range(n))


def dna_present():
    return [fixed_letters(b"ACGT", n, 100 + n) for n in (8, 12, 16, 24, 32, 64)]


def dna_absent():
    return [fixed_letters(b"ACGT", n, 200 + n) for n in (8, 12, 16, 24, 32, 64)]


def binary_present():
    return [fixed_letters(b"ab", n, 300 + n) for n in (12, 16, 32)]


def floor_commands(floor, text, cwd):
    """The two bare loops that only count line feeds: the floor of any run over `text`."""
    if not floor:
        return []
    return [("floor map", [floor, "map", text], cwd), ("floor read", [floor, "read", text], cwd)]


def pick_word(corpus, every):
    words = [b"return", b"include", b"static", b"struct", b"define", b"const", b"self", b"int ",
             b"the ", b"and ", b"for ", b"void", b"char", b"that", b"with", b"this", b"License", b"if "]
    want = len(corpus) / every
    return min(words, key=lambda w: abs(corpus.count(w) - want))


def pick_byte(corpus, every):
    sample = corpus[:16 * MiB]
    want = len(sample) / every
    return min((bytes([b]) for b in b"etaoinsrhldcumfpgwyb,.();_=/*"), key=lambda b: abs(sample.count(b) - want))


def compare(name, commands, runs, base, limits):
    """Runs each command `runs` times interleaved; prints medians and the ratios in `limits`."""
    times = {label: [] for label, _, _ in commands}
    peak = {}
    # One untimed round first: the case before may have pushed this one's
    # file out of the caches, or left the machine busy with its own.
    for label, cmd, cwd in commands:
        timed(cmd, cwd, shell=isinstance(cmd, str))
    for _ in range(runs):
        for label, cmd, cwd in commands:
            t, rss, rc = timed(cmd, cwd, shell=isinstance(cmd, str))
            if rc != 0 and label.startswith("count_matches"):
                sys.exit("%s: %s failed with status %d" % (name, label, rc))
            times[label].append(t)
            peak[label] = max(peak.get(label, 0), rss)
    med = {label: statistics.median(v) for label, v in times.items()}
    if "floor map" in med:
        med["floor"] = min(med["floor map"], med["floor read"])
    print("\n## %s" % name)
    for label, _, _ in commands:
        extra = "  peak %.1f MiB" % (peak[label] / 1024) if label.startswith("count_matches") else ""
        print("  %-44s %8.3f s%s" % (label, med[label], extra))
    verdicts = []
    if "floor" in med:
        for label in med:
            if label.startswith("count_matches"):
                print("  %-44s %8.2fx" % (label + " / floor", med[label] / med["floor"]))
    for num, den, limit in limits:
        if den not in med:
            continue
        r = med[num] / med[den]
        ok = r <= limit
        verdicts.append(ok)
        print("  %-44s %8.2fx  (target <= %.2fx) %s" % (num + " / " + den, r, limit, "ok" if ok else "MISSED"))
    return all(verdicts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/count_matches")
    ap.add_argument("--data", default="/tmp/count_matches_bench")
    ap.add_argument("--text", help="a real text file to use instead of the machine's sources")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default="1,2,3,4,5,6,7,8,9,10")
    ap.add_argument("--floor", default=None, help="the floor_loop binary (default: next to --bin)")
    args = ap.parse_args()
    prog = os.path.abspath(args.bin)
    floor = os.path.abspath(args.floor or os.path.join(os.path.dirname(args.bin), "floor_loop"))
    if not os.path.exists(floor):
        floor = None
    only = set(args.only.split(","))
    have_rg = shutil.which("rg") is not None
    corpus, f = make_inputs(args.data, args.text)
    d = args.data
    all_ok = True

    def cm(label, pattern, text):
        return (label, [prog], case_dir(d, label.replace(" ", "_").replace("^", ""), pattern, text))

    if "1" in only:
        c = case_dir(d, "rare", RARE, f["text"])
        cmds = [("count_matches", [prog], c), ("cat", ["cat", "rawinput.txt"], c)]
        cmds += floor_commands(floor, "rawinput.txt", c)
        if have_rg:
            cmds.append(("rg -j1 -F -c", ["rg", "-j1", "-F", "-c", RARE, "rawinput.txt"], c))
        cmds.append(("grep -F -c | cat", "grep -F -c '%s' rawinput.txt | cat" % RARE.decode(), c))
        all_ok &= compare("1. rare pattern, %.2f GB of real text" % (os.path.getsize(f["text"]) / 1e9), cmds,
                          args.runs, "count_matches", [("count_matches", "rg -j1 -F -c", 1.0),
                                                        ("count_matches", "cat", 1.25),
                                                        ("count_matches", "floor", 1.05)])
    for key, every, label, limit in [("2", 600, "word", 0.4), ("3", 25, "byte", 0.1)]:
        if key not in only:
            continue
        pat = pick_word(corpus, every) if key == "2" else pick_byte(corpus, every)
        c = case_dir(d, "freq" + key, pat, f["text256"])
        cmds = [("count_matches", [prog], c)]
        if have_rg:
            cmds.append(("rg -j1 -F -o -b -n", ["rg", "-j1", "-F", "-o", "-b", "-n", pat, "rawinput.txt"], c))
        cmds.append(("grep -F -o -b -n | cat", ["sh", "-c", "grep -F -o -b -n -e \"$0\" rawinput.txt | cat", pat], c))
        all_ok &= compare("%s. pattern %r, one per about %d bytes, 256 MiB of real text" % (key, pat.decode(), every),
                          cmds, args.runs, "count_matches", [("count_matches", "rg -j1 -F -o -b -n", limit)])
    if "4" in only:
        pats = [("a^500 b a^500", b"a" * 500 + b"b" + b"a" * 500), ("b a^999", b"b" + b"a" * 999),
                ("a^999 b", b"a" * 999 + b"b"), ("a^8 b a^8", b"a" * 8 + b"b" + b"a" * 8), ("absent", b"b")]
        cmds = [cm("count_matches " + n, p, f["a256"]) for n, p in pats]
        all_ok &= compare("4. one 256 MiB line of 'a'", cmds, args.runs, None,
                          [("count_matches " + n, "count_matches absent", 2.0) for n, _ in pats[:-1]])
    if "5" in only:
        cmds = [cm("count_matches a^64 on 32 MiB", b"a" * 64, f["a32"]),
                cm("count_matches a^1024 on 4 MiB", b"a" * 1024, f["a4"]),
                cm("count_matches a on 32 MiB", b"a", f["a32"])]
        all_ok &= compare("5. an occurrence at every position", cmds, args.runs, None,
                          [("count_matches a^64 on 32 MiB", "count_matches a on 32 MiB", 3.0),
                           ("count_matches a^1024 on 4 MiB", "count_matches a on 32 MiB", 5.0)])
    if "6" in only:
        cmds = [cm("count_matches one line", b"needle", f["one_line"]),
                cm("count_matches 2^20 lines", b"needle", f["many_lines"])]
        all_ok &= compare("6. 2^20 occurrences in 256 MiB", cmds, args.runs, None,
                          [("count_matches one line", "count_matches 2^20 lines", 1.5)])
    if "7" in only:
        print("\n## 7. past 2^31")
        for key, want in [("empty_lines", b"Matching \"ab\" Match_Position:           1\n In Line:  2147483651\n"),
                          ("long_line", b"Matching \"ab\" Match_Position:  2147483650\n In Line:           1\n")]:
            c = case_dir(d, key, b"ab", f[key])
            out_path = os.path.join(c, "report.txt")
            with open(out_path, "wb") as out:
                elapsed, peak, rc = timed([prog], c, out=out)
            with open(out_path, "rb") as r:
                report = r.read()
            ok = rc == 0 and report.startswith(b"\n" + want) and peak <= 16 * 1024 + 4
            all_ok &= ok
            print("  %-44s %8.3f s  peak %.1f MiB  %s" % (key, elapsed, peak / 1024, "ok" if ok else "WRONG"))
    def small_alphabet(name, text, patterns, cat_limit, peer_limit):
        ok = True
        for label, pat in patterns:
            c = case_dir(d, name + "_" + label.replace(" ", "_"), pat, text)
            cmds = [("count_matches", [prog], c), ("cat", ["cat", "rawinput.txt"], c)]
            cmds += floor_commands(floor, "rawinput.txt", c)
            limits = [("count_matches", "cat", cat_limit)]
            if have_rg:
                cmds.append(("rg -j1 -F -o -b -n", ["rg", "-j1", "-F", "-o", "-b", "-n", pat, "rawinput.txt"], c))
                limits.append(("count_matches", "rg -j1 -F -o -b -n", peer_limit))
            cmds.append(("grep -F -o -b -n | cat",
                         ["sh", "-c", "grep -F -o -b -n -e \"$0\" rawinput.txt | cat", pat], c))
            limits.append(("count_matches", "grep -F -o -b -n | cat", peer_limit))
            ok &= compare("%s, %s (%d letters)" % (name, label, len(pat)), cmds, args.runs, "count_matches", limits)
        return ok

    if "8" in only:
        pats = [("present %d" % len(p), p) for p in dna_present()] + [("absent %d" % len(p), p) for p in dna_absent()]
        all_ok &= small_alphabet("8. random DNA, 256 MiB", f["dna"], pats, 1.3, 0.4)
    if "9" in only:
        pats = [("present %d" % len(p), p) for p in binary_present()]
        all_ok &= small_alphabet("9. random 2-letter text, 256 MiB", f["binary"], pats, 2.0, 0.4)
    if "10" in only:
        for n in (16, 100, 2000):
            pat = b"ab" * n + b"ba"
            c = case_dir(d, "near_%d" % n, pat, f["abab"])
            cmds = [("count_matches", [prog], c)] + floor_commands(floor, "rawinput.txt", c)
            if have_rg:
                cmds.append(("rg -j1 -F -c", ["rg", "-j1", "-F", "-c", pat, "rawinput.txt"], c))
            all_ok &= compare("10. near miss (ab)^%d ba on 256 MiB of abab..." % n, cmds, args.runs, "count_matches",
                              [("count_matches", "rg -j1 -F -c", 0.4)])
    print("\nall targets met" if all_ok else "\nsome targets missed")


if __name__ == "__main__":
    main()
