#!/usr/bin/env python3
"""Whole-program benchmark of count_matches against cat, rg and grep -F.

Makes its inputs from a fixed seed (or takes a real text file with --text),
runs every command of a case interleaved, page cache warm, reports to
/dev/null, and prints medians, ratios and peak memory. Before each case
but 15, its files are dropped from the page cache and read back in, so that
the cache holds each as a read of it leaves it, whatever befell it before.

    python3 bench/run_targets.py [--bin build/count_matches] [--data DIR]
                                 [--text FILE] [--runs N] [--only 1,4,...]
                                 [--aarch64-bin PATH] [--portable-bin PATH]

Cases 1-10 time the program against cat, rg, grep and the floor. Then:

11  A text that starts unlike its rest, against the same bytes rotated so
    that the file starts like its rest (target: at most 1.10x), both totals
    equal: 11.1 Chinese prose (200 KB of the zh_CN manual pages) then Japanese
    (the ja manual pages), pattern ファイル; 11.2 a numeric CSV sorted by its
    id, pattern a middle row's first two fields; 11.3 xxd dumps of /usr/bin's
    ELF programs, the first one with long tables before its code, pattern the
    ELF header as the dump shows it. Then other texts of those kinds: 11.4
    Korean prose then Japanese, ファイル; 11.5 Japanese prose then Chinese,
    文件; 11.6 a numeric CSV sorted by a time in seconds that gains a digit,
    the middle row's first two fields; 11.7 and 11.8 dumps of the libraries
    in /usr/lib/x86_64-linux-gnu by hexdump -C and od -t x1z, the ELF header.
    Needs manual pages in those languages (manpages-zh, manpages-ja), xxd
    and hexdump (bsdextrautils).
12  What each occurrence costs beyond the scan: (time with the pattern - time
    with one of the same length and shape made of bytes the text lacks) /
    occurrences (target: at most 6 ns): `e` in the source text, 16 `A` in
    base64 of /usr/bin, `42` in the numeric CSV; and the median and
    quartiles of each run against the absent pattern's run after it, and the
    median and range over the CPUs of the same pinned to each in turn. At
    least 21 runs whatever --runs says: a run's difference moves by several
    ns an occurrence, so that the medians of 5 or 7 say little. Then,
    by occurrence_cost (next to floor_loop), the same split in process, text
    in memory, into the search's part and the report's, and the report
    alone on the groups of one search kept in memory; and by
    machine_state the clock, the adds a cycle the core gave and the time of
    a load from the second-level cache after each.
13  Guest instructions per byte, counted by insn-count, of --aarch64-bin
    against the x86-64 build (--x86-bin, default --bin) on a CPU without AVX
    (Nehalem), on 64 MiB texts: source text, random DNA, a real genome
    (the bacterial reference genomes of ragout-examples and kleborate-examples,
    or --genome FASTA), 2-letter text. Exact counts, so one run each.
14  --portable-bin timed against cat: rare word and `the` in source text, 16
    letters of random DNA, 16 letters of 2-letter text (targets 2x, 4x, 5x, 6x).
15  The rare word in copies of the 256 MiB source text written 4 KiB, 64 KiB
    and 2 MiB at a time, which the page cache holds in folios of that size
    while they stay cached, timed against cat and the floor: the first two
    are read rather than mapped.

13 and 14 are left out, with a note, without their programs.
"""

import argparse
import base64
import datetime
import glob
import gzip
import json
import lzma
import os
import random
import re
import struct
import shutil
import statistics
import subprocess
import sys
import time

MiB = 1 << 20
GiB = 1 << 30
RARE = b"quixotic zebra"


TIME = shutil.which("time") or "/usr/bin/time"


def timed(cmd, cwd, shell=False, out=subprocess.DEVNULL, cpu=None):
    """Runs cmd with its output to `out`, on CPU `cpu` if given; returns (seconds, peak KiB of cmd or 0, exit status).

    A child forked from this interpreter starts with the interpreter's resident
    size, so the peak is taken by GNU time, a small process, when it is there.
    """
    peak_file = None
    if not shell and os.path.exists(TIME):
        peak_file = os.path.join(cwd, ".peak")
        cmd = [TIME, "-f", "%M", "-o", peak_file] + list(cmd)
    start = time.perf_counter()
    pin = None if cpu is None else lambda: os.sched_setaffinity(0, {cpu})
    p = subprocess.Popen(cmd, cwd=cwd, shell=shell, stdout=out, stderr=subprocess.DEVNULL, preexec_fn=pin)
    _, status, _ = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    peak = 0
    if peak_file:
        with open(peak_file) as f:
            lines = f.read().split()
            peak = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    return elapsed, peak, os.waitstatus_to_exitcode(status)


def settle(paths):
    """Drops each file's pages from the page cache and reads it back in 1 MiB blocks.

    How the cache holds a file depends on its past on the machine: in folios
    as large as the writes or reads that brought it in, but files left idle
    here drift to small ones within the hour (1200-2600 faults to map 256
    MiB, against 250-500 written or settled), which cost the kernel several
    times as much to map. 256 MiB of random DNA at 2235 faults: the floor's
    mapped loop 25.7 ms against 16.0 settled, the program 34.9 ms against
    24.0, cat 24.5 against 22.5. Two files of one comparison, or one file in
    two runs, would differ by more than the program does.
    """
    buf = bytearray(MiB)
    for path in sorted(set(paths)):
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fdatasync(fd)  # dirty pages would stay
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            while os.readv(fd, [buf]):
                pass
        finally:
            os.close(fd)


def case_files(commands):
    """The texts the commands of a case read: each one's rawinput.txt."""
    paths = (os.path.join(cwd, "rawinput.txt") for _, _, cwd in commands)
    return [os.path.realpath(p) for p in paths if os.path.isfile(p)]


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


def copy_in_writes(src, out, chunk):
    with open(src, "rb") as f:
        while True:
            b = f.read(chunk)
            if not b:
                return
            out.write(b)
            out.flush()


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


# Inputs of cases 11-14, made when a case asks for them and kept under --data.

JA_WORD = "ファイル".encode()
ELF_HEADER_XXD = b"7f45 4c46 0201 01"


def line_cut(b, n):
    """The first n bytes of b or fewer, ending just after a line feed."""
    if len(b) <= n:
        return b
    return b[:b.rindex(b"\n", 0, n) + 1]


def repeat_to(b, n):
    """b over and over, cut to about n bytes at a line feed."""
    return line_cut(b * (n // len(b) + 1), n)


def cached(path, make):
    """The bytes of path, made by make() and written there the first time (None if make cannot)."""
    if os.path.exists(path):
        with open(path, "rb") as f:
            return f.read()
    b = make()
    if b is None:
        return None
    with open(path + ".part", "wb") as f:
        f.write(b)
    os.replace(path + ".part", path)
    return b


def rotated_pair(data, name, make):
    """A text and the same bytes with its first k moved to its end, both written once.

    make() returns (text, k, pattern, note) or a reason it cannot as a string.
    Returns (text path, rotated path, info) or the reason.
    """
    text_path = os.path.join(data, name + ".txt")
    rot_path = os.path.join(data, name + "_rotated.txt")
    meta_path = os.path.join(data, name + ".json")
    if not all(os.path.exists(p) for p in (text_path, rot_path, meta_path)):
        made = make()
        if isinstance(made, str):
            return made
        text, k, pattern, note = made
        for path, b in ((text_path, text), (rot_path, text[k:] + text[:k])):
            with open(path + ".part", "wb") as f:
                f.write(b)
            os.replace(path + ".part", path)
        with open(meta_path + ".part", "w") as f:
            json.dump({"k": k, "pattern": pattern.hex(), "note": note}, f)
        os.replace(meta_path + ".part", meta_path)
    with open(meta_path) as f:
        info = json.load(f)
    info["pattern"] = bytes.fromhex(info["pattern"])
    return text_path, rot_path, info


def man_lines(lang):
    """The text lines of a language's manual pages, roff requests left out (none if not installed)."""
    out = []
    for path in sorted(glob.glob("/usr/share/man/%s/**/*.gz" % lang, recursive=True)):
        try:
            with gzip.open(path) as f:
                raw = f.read()
        except (OSError, EOFError):
            continue
        out += [ln for ln in raw.split(b"\n") if ln and not ln.startswith((b".", b"'"))]
    return out


def mostly_cjk(lines):
    """The lines mostly of bytes above 0x7f, so that a start is prose and not the English left untranslated."""
    return [ln for ln in lines if len(ln) >= 12 and 10 * sum(c >= 0x80 for c in ln) >= 7 * len(ln)]


def make_lang_pair(first, rest, word):
    """200 KB of one language's manual pages, then another's repeated to 256 MiB."""
    def make():
        a, b = mostly_cjk(man_lines(first)), man_lines(rest)
        if not a or not b:
            return "needs the %s and %s manual pages (manpages-zh, manpages-ja and others)" % (first, rest)
        start = line_cut(b"\n".join(a) + b"\n", 200 * 1000)
        text = start + repeat_to(b"\n".join(b) + b"\n", 256 * MiB - len(start))
        note = "%d bytes of %s manual pages, then %s manual pages repeated" % (len(start), first, rest)
        return text, len(start), word, note
    return make


def numeric_csv(size, seed):
    """Rows id,date,customer,amount,quantity; ids count up from 1 and dates (YYYYMMDD) with them."""
    r = random.Random(seed)
    rows_expected = size // 33
    first_day = datetime.date(2010, 1, 1).toordinal()
    out, written, i, day, date = [], 0, 0, -1, 0
    while written < size:
        i += 1
        d = i * 5000 // rows_expected
        if d != day:
            day = d
            t = datetime.date.fromordinal(first_day + d)
            date = t.year * 10000 + t.month * 100 + t.day
        row = b"%d,%d,%d,%d.%02d,%d\n" % (i, date, r.randrange(10000, 100000), r.randrange(1, 5000),
                                          r.randrange(100), r.randrange(1, 20))
        out.append(row)
        written += len(row)
    return line_cut(b"".join(out), size)


def make_csv(data):
    def make():
        text = cached(os.path.join(data, "csv_256m.txt"), lambda: numeric_csv(256 * MiB, 7))
        # The odd start: the rows whose id has fewer digits than the last one's.
        last_id = text[text.rindex(b"\n", 0, len(text) - 1) + 1:].split(b",")[0]
        k = text.index(b"\n" + b"1" + b"0" * (len(last_id) - 1) + b",") + 1
        middle = text.index(b"\n", len(text) // 2) + 1
        pattern = b",".join(text[middle:text.index(b"\n", middle)].split(b",")[:2])
        return text, k, pattern, "ids below %d moved to the end" % 10 ** (len(last_id) - 1)
    return make


def make_timestamp_csv():
    """Rows time,user,code,value sorted by time in seconds, which gains a digit
    after the first 25 MiB; the odd start is the rows of 9 digits."""
    r = random.Random(12)
    rows, t, size = [], 999_000_000, 0
    while size < 256 * MiB:
        t += r.randrange(0, 3)
        row = b"%d,%d,%d,%d\n" % (t, r.randrange(1, 100000), r.randrange(100, 999), r.randrange(0, 10 ** 6))
        rows.append(row)
        size += len(row)
    text = line_cut(b"".join(rows), 256 * MiB)
    k = re.search(rb"\n1\d{9},", text).start() + 1
    middle = text.index(b"\n", len(text) // 2) + 1
    pattern = b",".join(text[middle:text.index(b"\n", middle)].split(b",")[:2])
    return text, k, pattern, "the times of 9 digits moved to the end"


def elf_files(programs):
    """The 64-bit little-endian ELF files whose paths match `programs`, by name."""
    out = []
    for path in sorted(glob.glob(programs)):
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        try:
            with open(path, "rb") as f:
                head = f.read(6)
        except OSError:
            continue
        if head[:4] == b"\x7fELF" and head[4:6] == b"\x02\x01":
            out.append(path)
    return out


def before_code(path):
    """Bytes of an ELF file before its first executable segment: headers, symbols and their names."""
    with open(path, "rb") as f:
        b = f.read(1 << 16)
    phoff, = struct.unpack_from("<Q", b, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", b, 0x36)
    for i in range(phnum):
        if phoff + (i + 1) * phentsize > len(b):
            break
        p_type, p_flags, p_offset = struct.unpack_from("<IIQ", b, phoff + i * phentsize)
        if p_type == 1 and p_flags & 1:
            return p_offset
    return 0


def make_hexdump(pattern, tool, line_start, programs="/usr/bin/*"):
    """Dumps by `tool` of the ELF programs matching `programs`, the first one
    with long tables before its code; `line_start` % offset is how the dump
    opens a line at that offset, after a line feed."""
    def make():
        if not shutil.which(tool[0]):
            return "needs %s" % tool[0]
        files = elf_files(programs)
        # The first program is one whose tables before its code run to many
        # times the first 64 KiB of its dump, so that the start is all tables.
        first = next((p for p in files if before_code(p) >= 64 * 1024), None)
        if first is None:
            return "no program of %s has 64 KiB of tables before its code" % programs
        order = [first] + [p for p in files if p != first]
        dumps, size = [], 0
        while size < 256 * MiB:
            for path in order:
                d = subprocess.run(tool + [path], stdout=subprocess.PIPE, check=True).stdout
                dumps.append(d)
                size += len(d)
                if size >= 256 * MiB:
                    break
        text = line_cut(b"".join(dumps), 256 * MiB)
        at = text.find(line_start % before_code(first))
        if at < 0:
            return "%s left out the line at the first program's code" % tool[0]
        k = at + 1
        note = "%s of %s (its first %d bytes are tables), then the other ELF programs of %s by name" % (
            " ".join(tool), first, before_code(first), os.path.dirname(programs))
        return text, k, pattern, note
    return make


def make_base64(data):
    def make():
        parts, size = [], 0
        paths = [p for p in sorted(glob.glob("/usr/bin/*")) if os.path.isfile(p) and not os.path.islink(p)]
        while size < 200 * MiB:
            for path in paths:
                with open(path, "rb") as f:
                    parts.append(f.read())
                size += len(parts[-1])
                if size >= 200 * MiB:
                    break
        return base64.encodebytes(b"".join(parts)[:200 * MiB])
    return cached(os.path.join(data, "base64_bin.txt"), make)


def genome_files():
    return (sorted(glob.glob("/usr/share/doc/ragout/examples/*/references/*.fasta.gz")) +
            sorted(glob.glob("/usr/share/doc/kleborate/examples/data/*.fna.xz")))


def make_genome(data, given):
    def make():
        parts = []
        for path in ([given] if given else genome_files()):
            opener = gzip.open if path.endswith(".gz") else lzma.open if path.endswith(".xz") else open
            with opener(path, "rb") as f:
                b = f.read()
            parts.append(b if b.endswith(b"\n") else b + b"\n")
        return repeat_to(b"".join(parts), 64 * MiB) if parts else None
    return cached(os.path.join(data, "genome_64m.txt"), make)


def first_part(data, name, path, size):
    """The first `size` bytes of a text, to the last line feed, kept as a file of its own."""
    def make():
        with open(path, "rb") as f:
            return line_cut(f.read(size), size)
    cached(os.path.join(data, name), make)
    return os.path.join(data, name)


def absent_like(pattern, text):
    """A pattern of the same length and shape (which bytes repeat where) made of bytes absent from text."""
    wanted = sorted(set(pattern))
    spare = []
    for c in b"#$%&@^`|~!?" + bytes(range(1, 10)) + bytes(range(11, 32)) + bytes(range(128, 256)):
        if len(spare) < len(wanted) and text.find(bytes([c])) < 0:
            spare.append(c)
    if len(spare) < len(wanted):
        return None
    return pattern.translate(bytes.maketrans(bytes(wanted), bytes(spare[:len(wanted)])))


def occurrences(text, pattern):
    """Occurrences of pattern in text, overlapping ones included."""
    if len(set(pattern)) == 1:
        run = re.compile(re.escape(pattern[:1]) + b"{%d,}" % len(pattern))
        return sum(m.end() - m.start() - len(pattern) + 1 for m in run.finditer(text))
    if not any(pattern[:i] == pattern[-i:] for i in range(1, len(pattern))):
        return text.count(pattern)
    n, at = 0, text.find(pattern)
    while at >= 0:
        n, at = n + 1, text.find(pattern, at + 1)
    return n


def report_total(prog, cwd):
    """The total on the last line of the program's report, or None if the run failed."""
    p = subprocess.Popen([prog], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    tail = b""
    while True:
        chunk = p.stdout.read(1 << 20)
        if not chunk:
            break
        tail = (tail + chunk)[-4096:]
    m = re.search(rb'Matched : ".*" +(\d+) Times\n*$', tail, re.S)
    return int(m.group(1)) if p.wait() == 0 and m else None


def insn_count(tool, arch, opts, prog, cwd):
    """Guest instructions the program executes under the emulator, or None if it failed."""
    p = subprocess.run([tool, arch] + opts + ["--", prog], cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    m = re.search(rb"instructions (\d+)", p.stderr)
    return int(m.group(1)) if p.returncode == 0 and m else None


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


def compare(name, commands, runs, base, limits, medians=None, samples=None, settled=True):
    """Runs each command `runs` times interleaved; prints medians and the ratios in `limits`.

    The medians by label go into `medians` when it is given, and each run's
    time by label, in the order run, into `samples`, for figures of the
    caller's own. With `settled`, the case's files are settled first.
    """
    times = {label: [] for label, _, _ in commands}
    peak = {}
    if settled:
        settle(case_files(commands))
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
    if medians is not None:
        medians.update(med)
    if samples is not None:
        samples.update(times)
    return all(verdicts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/count_matches")
    ap.add_argument("--data", default="/tmp/count_matches_bench")
    ap.add_argument("--text", help="a real text file to use instead of the machine's sources")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default="1,2,3,4,5,6,7,8,9,10,11,12,13,14,15",
                    help="cases to run; 11.1, 11.2 and 11.3 pick one of case 11")
    ap.add_argument("--floor", default=None, help="the floor_loop binary (default: next to --bin)")
    ap.add_argument("--aarch64-bin", help="an aarch64 build of count_matches, for case 13")
    ap.add_argument("--x86-bin", help="the x86-64 build case 13 counts (default: --bin)")
    ap.add_argument("--insn-count", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                         "shared", "tools", "insn-count", "insn-count"),
                    help="the instruction counter (default: ../shared/tools/insn-count/insn-count of the repository)")
    ap.add_argument("--genome", help="a FASTA file (.gz, .xz or plain) for case 13's real genome")
    ap.add_argument("--portable-bin", help="a build made with -DCOUNT_MATCHES_PORTABLE=ON, for case 14")
    args = ap.parse_args()
    prog = os.path.abspath(args.bin)
    floor = os.path.abspath(args.floor or os.path.join(os.path.dirname(args.bin), "floor_loop"))
    cost = os.path.join(os.path.dirname(floor), "occurrence_cost")
    state = os.path.join(os.path.dirname(floor), "machine_state")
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
    if "11" in only or any(k.startswith("11.") for k in only):
        for key, what, make in [
                ("1", "Chinese prose, then Japanese", make_lang_pair("zh_CN", "ja", JA_WORD)),
                ("2", "numeric CSV sorted by its first column", make_csv(d)),
                ("3", "hex dump of programs, opening with an ELF header",
                 make_hexdump(ELF_HEADER_XXD, ["xxd"], b"\n%08x: ")),
                # Other texts of the same kinds, so that the watch is not
                # judged on one file of each.
                ("4", "Korean prose, then Japanese", make_lang_pair("ko", "ja", JA_WORD)),
                ("5", "Japanese prose, then Chinese", make_lang_pair("ja", "zh_CN", "文件".encode())),
                ("6", "numeric CSV sorted by its time", make_timestamp_csv),
                ("7", "hexdump -C of libraries, opening with an ELF header",
                 make_hexdump(b"7f 45 4c 46 02 01 01 00", ["hexdump", "-C"], b"\n%08x  ",
                              "/usr/lib/x86_64-linux-gnu/*.so*")),
                ("8", "od -t x1z of libraries, opening with an ELF header",
                 make_hexdump(b"7f 45 4c 46 02 01 01 00", ["od", "-A", "x", "-t", "x1z", "-v"], b"\n%06x ",
                              "/usr/lib/x86_64-linux-gnu/*.so*"))]:
            if "11" not in only and "11." + key not in only:
                continue
            got = rotated_pair(d, "odd_start_" + key, make)
            if isinstance(got, str):
                print("\n## 11.%s. %s: skipped, %s" % (key, what, got))
                continue
            text, rotated, info = got
            pat = info["pattern"]
            c = case_dir(d, "odd_start_" + key, pat, text)
            c_rot = case_dir(d, "odd_start_%s_rotated" % key, pat, rotated)
            cmds = [("count_matches", [prog], c), ("count_matches rotated", [prog], c_rot),
                    ("cat", ["cat", "rawinput.txt"], c)] + floor_commands(floor, "rawinput.txt", c)
            all_ok &= compare("11.%s. %s, %.0f MiB, pattern \"%s\"; rotated: the first %d bytes moved to the end (%s)" % (
                key, what, os.path.getsize(text) / MiB, pat.decode("utf-8", "replace"), info["k"], info["note"]),
                cmds, args.runs, None, [("count_matches", "count_matches rotated", 1.10)])
            totals = report_total(prog, c), report_total(prog, c_rot)
            ok = totals[0] is not None and totals[0] == totals[1]
            all_ok &= ok
            print("  %-44s %s and %s  %s" % ("totals, text and rotated", totals[0], totals[1],
                                              "equal" if ok else "DIFFER"))
    if "12" in only:
        # The figure is the difference of two medians, of runs that the
        # machine moves by a few milliseconds each, about what all the
        # occurrences cost: it takes more runs than the other cases do.
        runs12 = max(args.runs, 21)
        csv = os.path.join(d, "csv_256m.txt")
        cached(csv, lambda: numeric_csv(256 * MiB, 7))
        b64 = os.path.join(d, "base64_bin.txt")
        make_base64(d)
        for key, what, path, pat in [("1", "real source text", f["text256"], b"e"),
                                     ("2", "base64 of /usr/bin", b64, b"A" * 16),
                                     ("3", "numeric CSV", csv, b"42")]:
            with open(path, "rb") as fh:
                text = fh.read()
            absent = absent_like(pat, text)
            n = occurrences(text, pat)
            del text
            if absent is None or n == 0:
                print("\n## 12.%s: skipped, no absent pattern like %r or no occurrence" % (key, pat))
                continue
            c = case_dir(d, "per_occurrence_" + key, pat, path)
            c_absent = case_dir(d, "per_occurrence_%s_absent" % key, absent, path)
            cmds = [("count_matches", [prog], c), ("count_matches absent", [prog], c_absent),
                    ("cat", ["cat", "rawinput.txt"], c)] + floor_commands(floor, "rawinput.txt", c)
            med, runs_by = {}, {}
            all_ok &= compare("12.%s. %r in %.0f MiB of %s, %d occurrences; absent pattern %r" % (
                key, pat.decode(), os.path.getsize(path) / MiB, what, n, absent.decode("latin-1")),
                cmds, runs12, None, [], medians=med, samples=runs_by)
            if os.path.exists(state):
                # The clock and the core's share, which move this case's
                # figures more than most changes to the program do.
                r = subprocess.run([state], capture_output=True)
                print("  %-44s %s" % ("the machine after", r.stdout.decode().strip()))
            total = report_total(prog, c)
            per = (med["count_matches"] - med["count_matches absent"]) / n * 1e9
            ok = total == n and per <= 6.0
            all_ok &= ok
            if total != n:
                print("  %-44s %s, counted here %d  WRONG" % ("report's total", total, n))
            print("  %-44s %8.2f ns  (target <= 6 ns) %s" % ("per occurrence beyond the scan", per,
                                                            "ok" if per <= 6.0 else "MISSED"))
            # Each run against the absent pattern's run just after it: how
            # far the machine moved the figure within this one case.
            paired = sorted((a - b) / n * 1e9 for a, b in zip(runs_by["count_matches"],
                                                               runs_by["count_matches absent"]))
            if len(paired) >= 4:
                q = statistics.quantiles(paired, n=4)
                print("  %-44s %8.2f ns  (quartiles %.2f-%.2f)" % ("the same, run by run", statistics.median(paired),
                                                                  q[0], q[2]))
            # The runs above start on the CPU this interpreter ran on, and
            # the CPUs of a shared machine differ by up to 3x on this case
            # from one minute to the next: the same pairs pinned to each CPU
            # in turn say how much of the figure is the CPU's.
            per_cpu = []
            for cpu in sorted(os.sched_getaffinity(0)):
                pair = [timed([prog], cwd, cpu=cpu)[0] for _ in range(2) for cwd in (c, c_absent)]
                per_cpu.append(min(pair[0], pair[2]) - min(pair[1], pair[3]))
            if len(per_cpu) > 1:
                per_cpu = sorted(v / n * 1e9 for v in per_cpu)
                print("  %-44s %8.2f ns  (%.2f-%.2f over %d CPUs)" % ("the same, pinned to each CPU", statistics.median(per_cpu),
                                                                    per_cpu[0], per_cpu[-1], len(per_cpu)))
            if os.path.exists(cost):
                # The same split in process, text in memory: no page faults,
                # no start-up; where the time beyond the scan goes.
                r = subprocess.run([cost, path, pat, absent, str(args.runs)], capture_output=True)
                for line in r.stdout.decode().splitlines()[1:]:
                    print("  in process: %s" % line)
    if "13" in only:
        tool = os.path.abspath(args.insn_count)
        if not args.aarch64_bin:
            print("\n## 13. instructions per byte: skipped, give --aarch64-bin PATH")
        elif not os.path.exists(tool):
            print("\n## 13. instructions per byte: skipped, no %s" % tool)
        else:
            a64, x86 = os.path.abspath(args.aarch64_bin), os.path.abspath(args.x86_bin or prog)
            src = first_part(d, "source_64m.txt", f["text256"], 64 * MiB)
            dna = first_part(d, "dna_64m.txt", f["dna"], 64 * MiB)
            two = first_part(d, "binary_64m.txt", f["binary"], 64 * MiB)
            genome = make_genome(d, args.genome)
            cases = [("rare word, source text", src, RARE), ("'the', source text", src, b"the"),
                     ("'struct', source text", src, b"struct"), ("random DNA, 16 letters", dna, dna_present()[2])]
            if genome is None:
                print("\n  no real genome on this machine: apt-get install ragout-examples kleborate-examples"
                      " (bacterial reference genomes), or --genome FASTA; that case is left out")
            else:
                at = genome.index(b"\n", len(genome) // 2) + 1
                while genome[at:at + 1] == b">":
                    at = genome.index(b"\n", at) + 1
                cases.append(("real genome, 16 letters", os.path.join(d, "genome_64m.txt"), genome[at:at + 16]))
            cases += [("2-letter text, 16 letters", two, binary_present()[1]),
                      ("2-letter text, 32 letters", two, binary_present()[2])]
            print("\n## 13. guest instructions per byte of 64 MiB texts (%s)" % os.path.relpath(tool))
            print("  %-28s %-34s %12s %12s %10s" % ("text", "pattern", "x86 Nehalem", "aarch64", "a64 / x86"))
            for what, path, pat in cases:
                c = case_dir(d, "insn_" + re.sub(rb"[^a-z0-9]+", b"_", what.encode()).decode(), pat, path)
                size = os.path.getsize(path)
                n_x86 = insn_count(tool, "x86_64", ["-cpu", "Nehalem"], x86, c)
                n_a64 = insn_count(tool, "aarch64", [], a64, c)
                if n_x86 is None or n_a64 is None:
                    all_ok = False
                    print("  %-28s %-34s  FAILED (x86 %s, aarch64 %s)" % (what, pat.decode(), n_x86, n_a64))
                    continue
                print("  %-28s %-34s %12.3f %12.3f %9.2fx" % (what, pat.decode(), n_x86 / size, n_a64 / size,
                                                             n_a64 / n_x86))
    if "14" in only:
        if not args.portable_bin:
            print("\n## 14. portable build: skipped, give --portable-bin PATH")
        else:
            port = os.path.abspath(args.portable_bin)
            for key, what, path, pat, limit in [
                    ("1", "rare word, 256 MiB of real source text", f["text256"], RARE, 2.0),
                    ("2", "'the', 256 MiB of real source text", f["text256"], b"the", 4.0),
                    ("3", "random DNA, 256 MiB, 16 letters", f["dna"], dna_present()[2], 5.0),
                    ("4", "random 2-letter text, 256 MiB, 16 letters", f["binary"], binary_present()[1], 6.0)]:
                c = case_dir(d, "portable_" + key, pat, path)
                cmds = [("count_matches portable", [port], c), ("count_matches", [prog], c),
                        ("cat", ["cat", "rawinput.txt"], c)] + floor_commands(floor, "rawinput.txt", c)
                all_ok &= compare("14.%s. portable build, %s" % (key, what), cmds, args.runs, None,
                                  [("count_matches portable", "cat", limit)])
    if "15" in only:
        # The page cache holds a file in folios as large as the writes that
        # made it (2 MiB at most here) for as long as it stays cached; small
        # folios cost more to map than to read, so the program reads those.
        src = f["text256"]
        for key, chunk, what in [("1", 4096, "4 KiB"), ("2", 64 * 1024, "64 KiB"), ("3", 2 * MiB, "2 MiB")]:
            path = os.path.join(d, "text_256m_written_%d.txt" % chunk)
            write_once(path, os.path.getsize(src), lambda out, chunk=chunk: copy_in_writes(src, out, chunk))
            c = case_dir(d, "written_" + key, RARE, path)
            cmds = [("count_matches", [prog], c), ("cat", ["cat", "rawinput.txt"], c)]
            cmds += floor_commands(floor, "rawinput.txt", c)
            compare("15.%s. rare word, 256 MiB of source text written %s at a time" % (key, what), cmds,
                    args.runs, None, [], settled=False)
    print("\nall targets met" if all_ok else "\nsome targets missed")


if __name__ == "__main__":
    main()
