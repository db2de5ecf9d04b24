#!/usr/bin/env python3
"""report.py OUT DOC: writes DOC (docs/performance.md) from what ./run bench measured in OUT.

OUT holds results.json (Google Benchmark's JSON of lz_bench), sizes.json (lz_bench),
decode.json (lz_bench's interleaved decoders: MB/s per class and codec, each class's token
mix in our streams and in its libdeflate-12 streams, the load before and after), wine.txt (lz_decode_bench under Wine: "class bytes
ours-MB/s libdeflate-MB/s" lines, and the lines "package" and "digest" for the corpus
package's entries decoded and its digest checked), stub.txt (the updater's
size in bytes), peak.txt (updater_peak), machine.txt, load.txt (/proc/loadavg at the end)
corpus.txt (the corpus's file count and size) and player.txt (bench/player_wait.sh: the
updater's whole run under Wine beside its baseline, round by round) and large.txt
(bench/large_entries.sh: updates of one large entry, qpk's build and the updater's run
and memory at each size), and when present delta.txt and delta-large.txt
(bench/delta_pairs.sh: patches from one release of a game archive to the next, ours and
xdelta3's, bsdiff's, zstd's) and patch-update.txt (bench/patch_update.sh: the updater
patching an installed archive under Wine). Every figure in DOC comes from these files; the verdicts compare
them with the targets.
"""
import json
import os
import statistics
import sys
import textwrap

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import player_update  # noqa: E402  (the large entry's mix)

MIB, GIB = 1 << 20, 1 << 30
# The targets of the large entries.
LARGE_WAIT_RATIO = 1.1        # the updater's run over the streamed baseline's
LARGE_MEMORY_SLACK = 64 * MIB  # the updater's peak above its mapped program
QPK_PEAK = 1 * GIB             # qpk build's peak resident memory
QPK_SPEEDUP, QPK_SPEEDUP_CORES = 8, 15  # all threads over one, on this many cores
# How the figures are read: a time per GiB that moves less than this share from the
# smallest size to the largest grows in proportion to the size; memory that grows less
# than this many bytes per byte of entry is flat.
PROPORTIONAL = 0.15
FLAT_SLOPE = 0.02


def size_name(size):
    return f"{size / GIB:g} GiB" if size >= GIB else f"{size / MIB:g} MiB"


def read_large(out):
    """large.txt's records by kind, or None when this run has none."""
    path = f"{out}/large.txt"
    if not os.path.exists(path):
        return None
    records = {}
    for line in open(path):
        if line.strip():
            fields = dict(f.split("=", 1) for f in line.split())
            records.setdefault(fields["kind"], []).append(fields)
    return records


def growth(sizes, per_gib, what):
    """A sentence on how a time per GiB moves from the smallest size to the largest."""
    first, last = per_gib[0], per_gib[-1]
    change = last / first - 1
    how = ("in proportion to the size" if abs(change) < PROPORTIONAL
           else "faster than the size" if change > 0 else "more slowly than the size")
    steps = ", ".join(f"{t:.2f} s at {size_name(n)}" for n, t in zip(sizes, per_gib))
    return (f"{what} per GiB of entry: {steps}; it grows {how} (the time per GiB moves {100 * change:+.0f} %"
            " from the smallest size to the largest).")


def fixed_and_slope(sizes, times_ms, what):
    """A sentence on a time as a fixed part and a part per GiB, from the smallest and largest size."""
    slope = (times_ms[-1] - times_ms[0]) / ((sizes[-1] - sizes[0]) / GIB)
    fixed = times_ms[0] - slope * sizes[0] / GIB
    return (f"{what}: {times_ms[0]:.0f} ms at {size_name(sizes[0])}, {times_ms[-1]:.0f} ms at {size_name(sizes[-1])},"
            f" about {fixed:.0f} ms + {slope:.0f} ms per GiB of entry.")


def memory_growth(sizes, peaks, what):
    """A sentence on whether a peak grows with the entry."""
    if len(sizes) < 2:
        return f"{what}: {peaks[0] / MIB:.1f} MiB at {size_name(sizes[0])} (one size only)."
    slope = (peaks[-1] - peaks[0]) / (sizes[-1] - sizes[0])
    span = (f"{peaks[0] / MIB:.1f} MiB at {size_name(sizes[0])}, {peaks[-1] / MIB:.1f} MiB at {size_name(sizes[-1])}"
            f" (from {min(peaks) / MIB:.1f} to {max(peaks) / MIB:.1f} MiB over the {len(sizes)} sizes)")
    if abs(slope) < FLAT_SLOPE:
        return f"{what}: {span}, flat ({slope * 1024:.1f} MiB more per GiB of entry)."
    return f"{what}: {span}, growing with the entry ({slope:.2f} bytes per byte of entry)."


def large_section(large, add):
    """The large entries' tables; returns the figures the targets need."""
    def say(text):  # one finding, a list item
        add(textwrap.fill(text, width=100, initial_indent="- ", subsequent_indent="  "))

    cores = int(large["machine"][0]["cores"])
    qpk_runs = {}
    for r in large.get("qpk", []):
        qpk_runs[(int(r["size"]), r["threads"])] = r
    updates = {int(r["size"]): r for r in large.get("update", [])}
    rounds = {}
    for r in large.get("round", []):
        rounds.setdefault(int(r["size"]), []).append(r)
    sizes = sorted(set(updates) | {n for n, _ in qpk_runs})
    thread_counts = sorted({t for _, t in qpk_runs}, key=lambda t: (t == "default", int(t) if t.isdigit() else 0))
    mix = ", ".join(f"{klass} {100 * n / player_update.PERIOD:.0f} %" for klass, n in player_update.MIX)

    add("## Updates of one large entry")
    add("")
    add(textwrap.fill("An update of ONE entry of each size (`bench/player_update.py --large`): the corpus's"
        f" classes interleaved in periods of {player_update.PERIOD / MIB:g} MiB ({mix}), each class read on"
        " where its last slice ended, with the sample game's kind of UPDATE.INI"
        " (`bench/large_entries.sh`). The format's history is 8 KiB, so the repeated corpus"
        " compresses as the corpus does.", width=100))
    add("")
    figures = {"cores": cores, "qpk": qpk_runs, "sizes": sizes, "threads": thread_counts}

    if qpk_runs:
        add("### `qpk build`")
        add("")
        add(textwrap.fill("Wall clock, processor time and peak resident memory of one `qpk build` of the"
            " update (`bench/measure.py run`), with"
            + (" `--threads=1` and with all threads." if "default" not in thread_counts else
               " this qpk as it is: it has no `--threads`.")
            + f" {cores} cores. MB/s are of the entry over the wall clock.", width=100))
        add("")
        head = "| entry | stored, % |"
        rule = "|---|---:|"
        for t in thread_counts:
            name = "as it is" if t == "default" else f"{t} thread{'s' if t != '1' else ''}"
            head += f" {name}: s | processor s | MB/s | peak, MiB | peak ÷ entry |"
            rule += "---:|---:|---:|---:|---:|"
        numeric = [t for t in thread_counts if t.isdigit()]
        speedup = len(numeric) == 2
        if speedup:
            head += f" speed-up, {numeric[1]} ÷ {numeric[0]} |"
            rule += "---:|"
        add(head)
        add(rule)
        for n in sizes:
            stored = f"{100 * int(updates[n]['stored']) / n:.1f}" if n in updates else "–"
            row = f"| {size_name(n)} | {stored} |"
            for t in thread_counts:
                r = qpk_runs.get((n, t))
                if r is None:
                    row += " – | – | – | – | – |"
                    continue
                wall, peak = float(r["wall"]), int(r["peak"])
                row += f" {wall:.1f} | {float(r['cpu']):.1f} | {n / 1e6 / wall:.1f} | {peak / MIB:.0f} | {peak / n:.2f} |"
            if speedup:
                a, b = qpk_runs.get((n, numeric[0])), qpk_runs.get((n, numeric[1]))
                row += f" {float(a['wall']) / float(b['wall']):.2f} |" if a and b else " – |"
            add(row)
        add("")
        for t in thread_counts:
            measured = [n for n in sizes if (n, t) in qpk_runs]
            if not measured:
                continue
            name = "as it is" if t == "default" else f"with {t} thread{'s' if t != '1' else ''}"
            if len(measured) > 1:
                say(growth(measured, [float(qpk_runs[(n, t)]["wall"]) / (n / GIB) for n in measured],
                           f"`qpk build` {name}, seconds"))
            say(memory_growth(measured, [int(qpk_runs[(n, t)]["peak"]) for n in measured],
                              f"`qpk build`'s peak resident memory {name}"))
            add("")
        skipped_one = [n for n in sizes if "1" in thread_counts and (n, "1") not in qpk_runs and (n, numeric[-1]) in qpk_runs]
        if skipped_one:
            add(f"With one thread not built at {', '.join(size_name(n) for n in skipped_one)}"
                " (`LARGE_ONE_THREAD_MAX`).")
            add("")

    measured = [n for n in sizes if n in rounds]
    figures["measured"] = measured
    if measured:
        def median(n, key):
            return statistics.median(float(r[key]) for r in rounds[n])

        add("### The updater under Wine")
        add("")
        add(textwrap.fill("The `updater.exe` built above runs under Wine with its installation on tmpfs, the"
            " robot playing the player as in the player's wait (Next on the confirmation page to the"
            " completion page; the entry's file already installed, so it is replaced). Beside it in"
            " every round, in alternating order, `player_baseline` with `stream` decodes the same"
            " entry through the same streamed decoder and window and writes each piece with a plain"
            " WriteFile; then the same with every step of the updater's way added (the window"
            " allocated when first needed, messages looked at every 16 MiB, a temporary file moved"
            " over the target, its flushes, the time stamps), which tells what of the difference is"
            " the updater's way of writing. Peak memory is the Wine process's VmHWM, read every 10 ms until it ends"
            " (`bench/measure.py watch`), beside the program's size; RssAnon is the largest anonymous"
            " memory seen. qpk starts the resource section on a page of the file, so Wine's loader"
            " maps the package from the file rather than reading it into memory of the process's"
            " own: the peak holds the program's pages, RssAnon only the process's own blocks (the"
            " decode window among them); the baseline maps the program as a data file. Medians of "
            + (f"{len(rounds[measured[0]])} rounds at each size" if len({len(rounds[n]) for n in measured}) == 1
               else ", ".join(f"{len(rounds[n])} rounds at {size_name(n)}" for n in measured))
            + " after a warm-up; the 1-minute"
            f" load average at the rounds' starts was {min(float(r['load']) for n in measured for r in rounds[n]):.1f}"
            f" to {max(float(r['load']) for n in measured for r in rounds[n]):.1f}.", width=100))
        add("")
        add("| entry | program, MiB | updater's run, ms | baseline, ms | ÷ baseline | rounds' ratios |"
            " baseline with the updater's steps, ms |"
            " start to the intro page, ms | updater's peak, MiB | peak − program, MiB | RssAnon, MiB |"
            " baseline's peak, MiB |")
        add("|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|")
        ratios, extras, runs = {}, {}, {}
        for n in measured:
            program = int(updates[n]["program"])
            run, base = median(n, "run"), median(n, "baseline-run")
            own = sorted(float(r["run"]) / float(r["baseline-run"]) for r in rounds[n])
            peak = median(n, "peak")
            ratios[n], extras[n] = run / base, peak - program
            runs[n] = (run, base, median(n, "with-all") if all("with-all" in r for r in rounds[n]) else None)
            add(f"| {size_name(n)} | {program / MIB:.0f} | {run:.0f} | {base:.0f} | {run / base:.2f} |"
                f" {own[0]:.2f} to {own[-1]:.2f} |"
                + (f" {median(n, 'with-all'):.0f} |" if all("with-all" in r for r in rounds[n]) else " – |")
                + f" {median(n, 'start'):.0f} | {peak / MIB:.0f} |"
                f" {(peak - program) / MIB:.1f} | {median(n, 'anon') / MIB:.1f} |"
                f" {median(n, 'baseline-peak') / MIB:.0f} |")
        add("")
        if len(measured) > 1:
            say(growth(measured, [median(n, "run") / 1000 / (n / GIB) for n in measured], "The updater's run, seconds"))
            say(growth(measured, [median(n, "baseline-run") / 1000 / (n / GIB) for n in measured], "The baseline, seconds"))
            say(fixed_and_slope(measured, [median(n, "start") for n in measured],
                                "Start to the intro page (Wine's start, the program read, its digest checked)"))
        say(memory_growth(measured, [extras[n] for n in measured], "The updater's peak above its program"))
        say(memory_growth(measured, [median(n, "anon") for n in measured], "Its anonymous memory"))
        add("")
        figures.update(ratios=ratios, extras=extras, runs=runs)
    for r in large.get("skipped", []):
        add(f"Not measured at {size_name(int(r['size']))}: {r['reason'].replace('-', ' ')}.")
        add("")
    return figures


def large_limits(figures):
    """What the figures say about the large entries' targets that miss: (figure, text) rows."""
    rows = []
    if figures.get("measured") and max(figures["ratios"].values()) > LARGE_WAIT_RATIO:
        parts = []
        for n in figures["measured"]:
            run, base, steps = figures["runs"][n]
            part = f"{size_name(n)}: {run - base:+.0f} ms over the plain baseline"
            if steps is not None:
                part += f", {run - steps:+.0f} ms over the baseline with the updater's steps"
            parts.append(part)
        rows.append(("the updater's run, one large entry", "the difference to the baseline, size by size ("
                     + "; ".join(parts) + "): a difference that stays while the entry grows is the run's fixed"
                     " cost (Wine's window, the temporary file and its rename), which weighs most on the"
                     " smallest entry; one that grows with it is the writing's own."))
    qpk_runs = figures["qpk"]
    if qpk_runs and max(int(r["peak"]) for r in qpk_runs.values()) > QPK_PEAK:
        by_threads = {}
        for (n, t), r in qpk_runs.items():
            by_threads.setdefault(t, []).append((n, int(r["peak"])))
        parts = []
        for t, points in sorted(by_threads.items()):
            points.sort()
            name = "as it is" if t == "default" else f"{t} thread{'s' if t != '1' else ''}"
            parts.append(f"{name}: " + ", ".join(f"{p / MIB:.0f} MiB at {size_name(n)}" for n, p in points))
        rows.append(("`qpk build`'s peak memory", "it grows with the entry (" + "; ".join(parts) + ")."))
    return rows


def large_targets(figures):
    """The large entries' rows of the targets table."""
    rows = []
    if figures.get("measured"):
        ratios, extras = figures["ratios"], figures["extras"]
        worst = max(ratios, key=ratios.get)
        rows.append(("the updater's run over the streamed baseline, one large entry, Wine, tmpfs, every size",
                     f"{ratios[worst]:.2f} at most ({size_name(worst)})", f"≤ {LARGE_WAIT_RATIO}",
                     ratios[worst] <= LARGE_WAIT_RATIO))
        worst = max(extras, key=extras.get)
        rows.append(("the updater's peak memory above its mapped program, every size",
                     f"{extras[worst] / MIB:.1f} MiB at most ({size_name(worst)})",
                     f"≤ {LARGE_MEMORY_SLACK // MIB} MiB", extras[worst] <= LARGE_MEMORY_SLACK))
    qpk_runs = figures["qpk"]
    if qpk_runs:
        (n, t), r = max(qpk_runs.items(), key=lambda kv: int(kv[1]["peak"]))
        rows.append(("`qpk build`'s peak resident memory, every size and thread count",
                     f"{int(r['peak']) / MIB:.0f} MiB at most ({size_name(n)}, "
                     + ("qpk as it is" if t == "default" else f"{t} thread{'s' if t != '1' else ''}") + ")",
                     f"≤ {QPK_PEAK // MIB} MiB", int(r["peak"]) <= QPK_PEAK))
        numeric = [t for t in figures["threads"] if t.isdigit()]
        both = [n for n in figures["sizes"] if len(numeric) == 2 and all((n, t) in qpk_runs for t in numeric)]
        goal = f"≥ {QPK_SPEEDUP} × on {QPK_SPEEDUP_CORES} cores"
        if not both:
            rows.append(("`qpk build`, all threads over one", "not measured: this qpk has no `--threads`"
                         if "default" in figures["threads"] else "not measured at any size", goal, False))
        else:
            n = both[-1]
            speedup = float(qpk_runs[(n, numeric[0])]["wall"]) / float(qpk_runs[(n, numeric[1])]["wall"])
            text = f"{speedup:.2f} × ({size_name(n)}, {numeric[1]} threads, {figures['cores']} cores)"
            if figures["cores"] < QPK_SPEEDUP_CORES:
                rows.append(("`qpk build`, all threads over one", text + ": fewer cores than the goal's", goal, None))
            else:
                rows.append(("`qpk build`, all threads over one", text, goal, speedup >= QPK_SPEEDUP))
    return rows

DELTA_TOOLS = [("xdelta3", "xdelta3 -9"), ("bsdiff", "bsdiff"), ("zstd", "zstd -19 --patch-from")]
DELTA_CLASSES = ["pictures", "sounds", "scripts"]


def read_records(path):
    """A file of "kind=... key=value" lines as a list of dicts, or [] when there is none."""
    if not os.path.exists(path):
        return []
    return [dict(f.split("=", 1) for f in line.split()) for line in open(path) if line.strip()]


def delta_section(out, add):
    """The patches between releases (bench/delta_pairs.sh): sizes, times, memory."""
    regular, large = read_records(f"{out}/delta.txt"), read_records(f"{out}/delta-large.txt")
    if not regular and not large:
        return

    def say(text):
        add(textwrap.fill(text, width=100, initial_indent="- ", subsequent_indent="  "))

    def by(records, kind):
        return [r for r in records if r["kind"] == kind]

    add("## Patches from one release to the next")
    add("")
    add(textwrap.fill(
        "A game's archive in an earlier release and in the next (`bench/archive_pairs.py`, from fixed"
        " seeds): an index of names, offsets and sizes, then members of one class: pictures (BMP"
        " backgrounds, sprites with alpha in 8 expressions a pose, interface parts), sounds (16-bit PCM"
        " voice lines, effects and music over a recording's noise floor) or scripts (code page 932"
        " text: commands, Japanese dialogue and narration). The next release edits 3 % of the members"
        " (a region of a picture repainted or a sprite's face drawn as another expression, a segment"
        " of a sound recorded again, lines of a script rewritten), inserts 1 % new ones and drops one,"
        " so every later offset moves and the index changes. Ours is the delta entry a package"
        " carries for the new file: `DiffFiles`, then `MakeDeltaEntry` with the optimal parse"
        " (`bench/patch_bench.cpp`), applied back with `ApplyPatch` and compared byte for byte; each"
        " tool's patch is applied back with the tool and compared too. xdelta3 runs as `-9 -B"
        " <the old file's size>` (the whole old file in its source window) with its default"
        " secondary compression (lzma), bsdiff as it is, zstd as `-19 --long=W --patch-from=OLD`"
        " with W the bits of the two files' sizes together (decoded with the same `--long`). Each"
        " program runs once (`bench/delta_pairs.sh`); time is the wall clock of the making of the"
        " patch, memory the peak resident set (`bench/measure.py run`; ours: VmHWM, whose pages"
        " of the mapped inputs count, and beside it its own anonymous memory, read every 5 ms)."
        " Ours' apply is `ApplyPatch` within the program (the result compared as it comes), the"
        " tools' the whole process writing the new file.",
        width=100))
    add("")
    figures = {}
    for records, title in ((regular, None), (large, "pair of 2 GiB")):
        pairs = {r["class"]: r for r in by(records, "pair")}
        if not pairs:
            continue
        ours = {r["class"]: r for r in by(records, "ours")}
        tools = {(r["class"], r["tool"]): r for r in by(records, "tool")}
        present = [t for t in DELTA_TOOLS if any(k[1] == t[0] for k in tools)]
        classes = [c for c in DELTA_CLASSES if c in pairs]
        limit = int(next(iter(pairs.values()))["limit"])
        add(f"### Pairs of {size_name(limit)}" if title is None else f"### The {title} ({', '.join(classes)})")
        add("")
        add("| class | old, bytes | new, bytes | members: edited, inserted, dropped | ours, bytes | "
            + " | ".join(f"{name}, bytes" for _, name in present) + " | smallest | ours ÷ smallest other |")
        add("|---|---:|---:|---|---:|" + "---:|" * len(present) + "---|---:|")
        for c in classes:
            p = pairs[c]
            sizes = {}
            if c in ours:
                sizes["ours"] = int(ours[c]["entry"])
            for tool, _ in present:
                r = tools.get((c, tool))
                if r and r["ok"] == "1":
                    sizes[tool] = int(r["patch"])
            cells = [f"{sizes['ours']}" if "ours" in sizes else "–"]
            for tool, _ in present:
                r = tools.get((c, tool))
                cells.append(f"{sizes[tool]}" if tool in sizes else "failed" if r else "–")
            best = min(sizes, key=sizes.get) if sizes else None
            others = [v for k, v in sizes.items() if k != "ours"]
            ratio = f"{sizes['ours'] / min(others):.2f}" if "ours" in sizes and others else "–"
            best_name = dict(DELTA_TOOLS).get(best, best) if best else "–"
            add(f"| {c} | {p['old']} | {p['new']} | {p['members']}: {p['edited']}, {p['inserted']}, 1 |"
                f" {' | '.join(cells)} | {best_name} | {ratio} |")
            figures[(limit, c)] = (sizes, best)
        add("")
        add("| class | program | make, s | processor, s | peak, MiB | own (anonymous), MiB | apply, s |"
            " apply's peak, MiB |")
        add("|---|---|---:|---:|---:|---:|---:|---:|")
        for c in classes:
            if c in ours:
                r = ours[c]
                make = float(r["diff"]) + float(r["encode"])
                add(f"| {c} | ours: diff {float(r['diff']):.1f} s + LZ of the commands {float(r['encode']):.1f} s |"
                    f" {make:.1f} | {float(r['diff-cpu']) + float(r['encode-cpu']):.1f} |"
                    f" {int(r['peak']) / MIB:.0f} | {int(r['anon']) / MIB:.0f} | {float(r['apply']):.2f} |"
                    f" {int(r['apply-peak']) / MIB:.0f} |")
            for tool, name in present:
                r = tools.get((c, tool))
                if r:
                    add(f"| {c} | {name} | {float(r['wall']):.1f} | {float(r['cpu']):.1f} |"
                        f" {int(r['peak']) / MIB:.0f} | – | {float(r['apply-wall']):.2f} |"
                        f" {int(r['apply-peak']) / MIB:.0f} |")
        add("")
        for c in classes:
            if c in ours:
                r = ours[c]
                added = int(r["added"])
                carried = f"{added / MIB:.2f} MiB" if added >= MIB else f"{added} bytes"
                threads = "a thread per core" if r.get("threads", "0") == "0" else f"{r['threads']} threads"
                say(f"{c}: ours copies {int(r['copied']) / MIB:.1f} MiB of the new file from the old one in"
                    f" {r['copies']} copies and carries {carried} of it ({int(r['commands'])} bytes of commands,"
                    f" {100 * int(r['entry']) / int(r['commands']):.0f} % of that after LZ); the diff on"
                    f" {threads}, its own memory {int(r['anon']) / MIB:.0f} MiB beside the diff's"
                    f" bound of {int(r['bound']) / MIB:.0f} MiB (`PatchDiffMemory`).")
        for r in by(records, "skipped"):
            say(f"{r['class']}: {r['program']} not measured: {r['reason'].replace('-', ' ')}.")
        loads = [float(r["load"]) for r in records if "load" in r]
        if loads:
            say(f"The 1-minute load average at the programs' starts was {min(loads):.1f} to {max(loads):.1f}"
                f" ({records[0].get('cores', '?')} cores).")
        add("")
    updates = read_records(f"{out}/patch-update.txt")
    if updates:
        patch_update_section(updates, add, say)
    if not large:
        add(textwrap.fill("The pair of 2 GiB was not measured in this run (`bench/delta_pairs.sh CORPUS OUT"
                          " --large`).", width=100))
        add("")
    return figures


def patch_update_section(records, add, say):
    """The updater patching an installed archive under Wine (bench/patch_update.sh)."""
    builds = {(r["class"], r["program"]): r for r in records if r["kind"] == "build"}
    rounds = {}
    for r in records:
        if r["kind"] == "round":
            rounds.setdefault(r["class"], []).append(r)
    add("### The updater patching an installed archive, under Wine")
    add("")
    add(textwrap.fill(
        "An update of one line, `data\\CLASS.arc`, the new archive of each pair of 64 MiB above, made"
        " into two programs: one whose package is laid out as a build against the earlier release"
        " (the update script, then the delta entry in the file's place: the patch, not the file;"
        " `patch_bench --package`, then `qpk embed`), and `qpk build` of the folder (the whole file)."
        " The sample game's installation with the earlier archive, on tmpfs, is updated by each under"
        " Wine, the robot playing the player (Next on the confirmation page to the completion page;"
        " `bench/patch_update.sh`): the patched run reads the installed file's digest, makes the new"
        " file from it into its temporary and moves it over, the whole run decodes the entry into"
        " the temporary. Beside them `cp` of the new archive on the same tmpfs, the least the update"
        " can cost. Medians of the rounds after a warm-up, in alternating order; every result"
        " compared with the new archive. Peak memory: the Wine process's VmHWM (`bench/measure.py"
        " watch`), the program's pages among it.", width=100))
    add("")
    add("| class | patched program, bytes | whole program, bytes | patched run, ms | whole run, ms | cp, ms |"
        " patched ÷ cp | patched ÷ whole | peak patching, MiB | peak whole, MiB |")
    add("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for c in DELTA_CLASSES:
        if c not in rounds or (c, "patched") not in builds or (c, "whole") not in builds:
            continue
        based, whole = builds[(c, "patched")], builds[(c, "whole")]

        def median(key):
            return statistics.median(float(r[key]) for r in rounds[c])
        patched, full, copy = median("patched"), median("whole"), median("copy")
        add(f"| {c} | {based['program-bytes']} | {whole['program-bytes']} | {patched:.0f} | {full:.0f} |"
            f" {copy:.0f} | {patched / max(copy, 1):.1f} | {patched / full:.2f} |"
            f" {median('patched-peak') / MIB:.0f} | {median('whole-peak') / MIB:.0f} |")
    add("")
    counted = sorted({len(v) for v in rounds.values()})
    if counted:
        say(f"{' or '.join(str(n) for n in counted)} rounds a class; the 1-minute load average at their starts was"
            f" {min(float(r['load']) for v in rounds.values() for r in v):.1f} to"
            f" {max(float(r['load']) for v in rounds.values() for r in v):.1f}.")
    for r in records:
        if r["kind"] == "skipped":
            say(f"{r['class']}: not measured: {r['reason'].replace('-', ' ')}.")
    add("")


CLASSES = ["image", "audio", "text", "code", "compressed"]
ENCODERS = ["greedy", "lazy", "optimal", "zlib-9", "libdeflate-12", "lz4hc-9"]
DECODERS = ["bytewise", "ours", "ours_as_packed", "zlib", "libdeflate", "lz4", "memcpy"]
DECODER_NAMES = {
    "bytewise": "ours, byte at a time",
    "ours": "ours (LZ stream)",
    "ours_as_packed": "ours, as packed",
    "zlib": "zlib",
    "libdeflate": "libdeflate",
    "lz4": "lz4",
    "memcpy": "memcpy",
}


# What each source of the program's bytes does for the player (bench/stub_map.py names them).
STUB_PARTS = {
    "C run-time and compiler support": "the program's entry, the stack protector's run-time (libssp, seeded from"
        " the system's random numbers), thread-local storage support and the unwind tables mingw-w64 links in",
    "qpk_format/lz_decode.cpp": "the LZ decoder: the fast loop (built for speed), the careful tail, the decode"
        " through a bounded window that lets an entry of any size stream into its file",
    "app/startup.cpp": "start-up: the package in language 1041 and its digest check, the registry record and"
        " the checks that it is this game's, SETUP.INI, the running game and another updater",
    "app/update_run.cpp": "the run: every line's target and the checks of where it may write, the data files"
        " kept, the folders on the way held by handle, the disc copies file by file, the commit, the failed"
        " write's file and cause, the held file's Retry",
    "app/update_journal.cpp": "the journal: its records, flushed before each change, and the settling of a run"
        " back or forward, in the run and at the next start, with every path it names checked",
    "import table stubs": "the calls into the system's DLLs (kernel32, user32, gdi32, shell32, advapi32, ...)",
    "package/package.cpp": "extraction: the decode window, the staged temporary file beside the target and"
        " its commit, the copy of a disc's file, the slices with the wizard's messages and the progress bar"
        " let through, the flushes, the written-through renames; free space in 64 bits",
    "resources/updater.rc": "what Windows shows of the program: the wizard's dialog, the icon, the manifest"
        " (common controls 6, DPI awareness, the elevation request), the version information",
    "qpk_format/package_digest.cpp": "SHA-256 and the check of the package's digest record",
    "settings/install_settings.cpp": "SETUP.INI's keys in their order, the required and the optional ones",
    "qpk_format/package_format.cpp": "the package's header and directory, every bound checked once",
    "settings/settings_access.cpp": "the registry record and the INI files, read within fixed buffers",
    "app/update_script.cpp": "the update script's lines: selectors, targets, disc numbers",
    "app/wizard.cpp": "the three-page wizard and its message loop, the progress bar it draws, the Abort question",
    "cp932_text/cp932_case.cpp": "letter case of code page 932 names, lead bytes by the system's code page",
    "common/helpers.cpp": "message boxes, window texts and paths joined by the system's reading",
    "cp932_text/target_path.cpp": "a line's target read character by character (no folder above, no root)",
    "cp932_text/device_names.cpp": "the device names a target may not be, under every code page's reading",
    "app/main.cpp": "the program's entry: the DLL search order, then the updater",
    "common/session.cpp": "the one session record (zero-filled, so nearly free in the file)",
    "headers, relocation table and padding to the file alignment": "the PE headers and section table, the"
        " base relocations that let the system place the program anywhere, and the padding of each section to"
        " 512 bytes",
}


def DecodeWindowBytes():
    """The window the updater decodes an entry through, as package/package.h sets it."""
    import re
    text = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "package", "package.h")).read()
    m = re.search(r"DecodeWindowBytes = (\d+)u << (\d+);", text)
    return int(m.group(1)) << int(m.group(2))


def main():
    out, doc = sys.argv[1], sys.argv[2]
    results = json.load(open(f"{out}/results.json"))
    sizes = json.load(open(f"{out}/sizes.json"))
    medians = {}
    for b in results["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"].split("/min_time")[0].split("/iterations")[0].split("/repeats")[0]] = b
    context = results["context"]

    def rate(name):  # MB/s of the median
        return medians[name]["bytes_per_second"] / 1e6

    def seconds(name, field="real_time"):
        b = medians[name]
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        return b[field] * scale

    def cpu_seconds(name):
        return seconds(name, "cpu_time")

    classes = sizes["classes"]
    total_in = sum(classes[c]["bytes"] for c in CLASSES)
    total = {e: sum(classes[c][e] for c in CLASSES) for e in ENCODERS + ["as_packed"]}
    decoded = json.load(open(f"{out}/decode.json"))
    wine, wine_libdeflate = {}, {}
    for line in open(f"{out}/wine.txt"):
        fields = line.split()
        wine[fields[0]] = (int(fields[1]), float(fields[2]))
        if len(fields) > 3:
            wine_libdeflate[fields[0]] = float(fields[3])
    stub = int(open(f"{out}/stub.txt").read())
    peak_bytes, image_bytes, largest_bytes, opened_bytes = (int(x) for x in open(f"{out}/peak.txt").read().split())
    machine = open(f"{out}/machine.txt").read().strip()
    corpus = open(f"{out}/corpus.txt").read().strip()

    def corpus_rate(per_class):  # MB/s over the whole corpus, from the classes' MB/s
        return total_in / sum(classes[c]["bytes"] / per_class[c] for c in CLASSES)

    L = []
    add = L.append
    add("# Performance")
    add("")
    add("Measured by `./run bench` (the numbers below are from its last run; nothing here is")
    add("typed by hand). Speeds are medians of repetitions on one core unless a line says")
    add("otherwise; sizes are exact.")
    add("")
    add(f"- Date: {context['date']}")
    add(f"- Machine: {machine}")
    load = open(f"{out}/load.txt").read().split()[:3]
    add(f"- Load average at the end of the run (1, 5, 15 minutes): {', '.join(load)}. The machine")
    add("  is shared: other work ran beside the benchmarks, so speeds are lower and noisier than on an")
    add("  idle machine; the sizes are exact whatever the load.")
    add(f"- Command: `./run bench` (corpus: `bench/make_corpus.sh`, benchmarks: `bench/lz_bench.cpp`,")
    add("  `bench/win/lz_decode_bench.cpp` under Wine, this page: `bench/report.py`)")
    add(f"- Corpus: {corpus}. Inputs and their SHA-256 in `build/bench/corpus/inputs.txt`,")
    add("  every corpus file's in `build/bench/corpus/corpus.txt`.")
    add("")

    # ---- sizes
    add("## Size, % of input")
    add("")
    add("| class | MB | " + " | ".join(ENCODERS) + " | ours, as packed | optimal ÷ greedy |")
    add("|---|---:|" + "---:|" * (len(ENCODERS) + 2))
    for c in CLASSES:
        row = [c, f"{classes[c]['bytes'] / 1e6:.1f}"]
        row += [f"{100 * classes[c][e] / classes[c]['bytes']:.1f}" for e in ENCODERS]
        row.append(f"{100 * classes[c]['as_packed'] / classes[c]['bytes']:.1f}")
        row.append(f"{classes[c]['optimal'] / classes[c]['greedy']:.3f}")
        add("| " + " | ".join(row) + " |")
    row = ["**corpus**", f"{total_in / 1e6:.1f}"]
    row += [f"**{100 * total[e] / total_in:.1f}**" for e in ENCODERS]
    row.append(f"**{100 * total['as_packed'] / total_in:.1f}**")
    row.append(f"**{total['optimal'] / total['greedy']:.3f}**")
    add("| " + " | ".join(row) + " |")
    add("")
    add("greedy, lazy and optimal are this format's parses (`LzParse`); \"as packed\" stores an")
    add("entry whose stream would not be smaller, as `qpk pack` does.")
    add("")

    # ---- decode
    rounds = decoded["rounds"]
    add("## Decode, MB/s of output (x86-64 host build, Release)")
    add("")
    add(f"The decoders run interleaved in one process: per class, every codec decodes every file of the")
    add(f"class once per round (repeated to about 30 ms), the order turning from round to round, for")
    add(f"{rounds} rounds; each figure is the codec's median round, so that other work on the machine")
    add(f"moves every codec alike. Load average (1, 5, 15 minutes) before the decoders:")
    add(f"{decoded['load_before'].replace(' ', ', ')}; after them: {decoded['load_after'].replace(' ', ', ')}.")
    flags = set()
    for line in open("/proc/cpuinfo"):
        if line.startswith("flags"):
            flags = set(line.split(":", 1)[1].split())
            break
    fast_loop = ("its copy of the fast loop for BMI2 and LZCNT, which this processor has" if {"bmi2", "abm"} <= flags
                 else "its plain copy of the fast loop (this processor lacks BMI2 or LZCNT)")
    add(f"Ours runs {fast_loop}.")
    add("")
    add("| class | " + " | ".join(DECODER_NAMES[d] for d in DECODERS) + " | LZ stream ÷ libdeflate | as packed ÷ libdeflate |")
    add("|---|" + "---:|" * (len(DECODERS) + 2))
    decode = {d: {c: decoded["classes"][c]["mb_per_s"][d] for c in CLASSES} for d in DECODERS}
    for c in CLASSES:
        add(f"| {c} | " + " | ".join(f"{decode[d][c]:.0f}" for d in DECODERS)
            + f" | {decode['ours'][c] / decode['libdeflate'][c]:.2f}"
            + f" | {decode['ours_as_packed'][c] / decode['libdeflate'][c]:.2f} |")
    whole = {d: corpus_rate(decode[d]) for d in DECODERS}
    add("| **corpus** | " + " | ".join(f"**{whole[d]:.0f}**" for d in DECODERS)
        + f" | **{whole['ours'] / whole['libdeflate']:.2f}**"
        + f" | **{whole['ours_as_packed'] / whole['libdeflate']:.2f}** |")
    add("")
    add("The corpus figure is the corpus's bytes over the sum of the classes' times.")
    add("")

    # ---- tokens
    wine_rates = {c: wine[c][1] for c in CLASSES}
    add("## Where the decoder's time goes: tokens per output byte")
    add("")
    add("The optimal parse's streams (those decoded above), counted token by token (`bench/lz_tokens.cpp`).")
    add("Shares are of all tokens; the long matches' length mix is of the long matches. The time per")
    add("token is the decoder's time for the class over its tokens (every kind alike), on x86-64 and in")
    add("the i686 build under Wine.")
    add("")
    add("| class | tokens per byte | literal | short, near | short, far | long | long: 3 / 4 / 5-6 / 7-10 / 11-26 / 27+ bytes, % | bytes per long match | bits per token | ns per token, x86-64 | ns per byte, x86-64 | ns per token, i686 |")
    add("|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|")
    token_figures = {}
    for c in CLASSES:
        t = decoded["classes"][c]["tokens"]
        longs = sum(t["long_by_class"])
        tokens = t["literals"] + t["near_short"] + t["far_short"] + longs
        out_bytes = t["output_bytes"]
        bits = 8 * (t["stream_bytes"] - t["literals"]) - 8 * (t["near_short"] + t["far_short"] + longs)
        ns_token = 1e3 * out_bytes / decode["ours"][c] / tokens
        ns_token_wine = 1e3 * out_bytes / wine_rates[c] / tokens
        token_figures[c] = (tokens / out_bytes, ns_token)
        mix = " / ".join(f"{100 * n / max(longs, 1):.0f}" for n in t["long_by_class"])
        add(f"| {c} | {tokens / out_bytes:.3f} | {100 * t['literals'] / tokens:.0f} % | {100 * t['near_short'] / tokens:.0f} % |"
            f" {100 * t['far_short'] / tokens:.0f} % | {100 * longs / tokens:.0f} % | {mix} |"
            f" {t['long_bytes'] / max(longs, 1):.1f} | {32 * t['bit_words'] / tokens:.1f} | {ns_token:.1f} |"
            f" {1e3 / decode['ours'][c]:.2f} | {ns_token_wine:.1f} |")
    add("")
    add("Bits per token: the bit words' bits over the tokens (the plain bytes come on top: one per")
    add("literal or short match, one or two per long match).")
    add("")
    add("### The same files as libdeflate-12 streams")
    add("")
    add("The streams libdeflate decodes above, counted symbol by symbol by a reading of their own")
    add("(`bench/deflate_tokens.cpp`), which rebuilds each file and is held to it. Tokens are literals and")
    add("matches (not the blocks' end symbols); bytes of stored blocks are copied, not decoded, and count")
    add("as no token. The time per token is the decoder's time for the class over its tokens, as above.")
    add("")
    add("| class | tokens per byte | literal | bytes per match | stored, % of output | our tokens ÷ deflate's | ns per token, libdeflate | ns per token, ours |")
    add("|---|---:|---:|---:|---:|---:|---:|---:|")
    deflate_figures = {}
    for c in CLASSES:
        d = decoded["classes"][c]["deflate_tokens"]
        d_tokens = d["literals"] + d["matches"]
        d_ns_token = 1e3 * d["output_bytes"] / decode["libdeflate"][c] / max(d_tokens, 1)
        our_tokens = token_figures[c][0] * decoded["classes"][c]["tokens"]["output_bytes"]
        deflate_figures[c] = (our_tokens / max(d_tokens, 1), token_figures[c][1] / d_ns_token)
        add(f"| {c} | {d_tokens / d['output_bytes']:.3f} | {100 * d['literals'] / max(d_tokens, 1):.0f} % |"
            f" {d['match_bytes'] / max(d['matches'], 1):.1f} | {100 * d['stored_bytes'] / d['output_bytes']:.0f} % |"
            f" {deflate_figures[c][0]:.2f} | {d_ns_token:.1f} | {token_figures[c][1]:.1f} |")
    add("")
    add("How to read it: per token it compares the decoders' steps, per byte (the decode table) what the")
    add("player waits for. Our time per byte over libdeflate's is our tokens ÷ deflate's times our time per")
    add("token ÷ libdeflate's: a decoder as fast per token as libdeflate's but with more tokens for the same")
    add("bytes is slower per byte by the tokens' ratio.")
    stored = [c for c in CLASSES if decoded["classes"][c]["deflate_tokens"]["stored_bytes"]
              >= 0.1 * decoded["classes"][c]["deflate_tokens"]["output_bytes"]]
    if stored:
        add(f"libdeflate stores much of {', '.join(stored)}: those bytes are copied with no token, so there its time")
        add("per token carries the copies and says little.")
    slower = [c for c in CLASSES if decode["ours"][c] < decode["libdeflate"][c]]
    if slower:
        add("")
        add(textwrap.fill("Where ours (LZ stream) is slower per byte: " + "; ".join(
            f"{c}, {deflate_figures[c][0]:.2f} × deflate's tokens at {deflate_figures[c][1]:.2f} × its time per"
            f" token, so {decode['ours'][c] / decode['libdeflate'][c]:.2f} × its speed" for c in slower) + ".", width=100))
    add("")

    add("## Decode under Wine (i686 build as it ships: the updater's decoder, -O2 with pressure-aware scheduling)")
    add("")
    wine_load = [line.split() for line in open(f"{out}/wine-load.txt")]
    add("Our decoder and libdeflate's (its sources, Debian's package, built for i686 by the same mingw")
    add("compiler with the flags of its own build), interleaved in one process as on the host (15 rounds).")
    add(f"Load average before this run: {', '.join(wine_load[0])}; after it: {', '.join(wine_load[-1])}. The")
    add("ratio to the x86-64 build compares two processes run one after the other: on a loaded machine it")
    add("moves with the load, where the ratios to libdeflate, measured side by side, do not.")
    add("")
    add("| class | ours, MB/s of output | libdeflate, MB/s | ours ÷ libdeflate | ours ÷ the x86-64 build (LZ stream) |")
    add("|---|---:|---:|---:|---:|")
    for c in CLASSES:
        add(f"| {c} | {wine_rates[c]:.0f} | {wine_libdeflate[c]:.0f} | {wine_rates[c] / wine_libdeflate[c]:.2f} |"
            f" {wine_rates[c] / decode['ours'][c]:.2f} |")
    wine_whole = corpus_rate(wine_rates)
    wine_libdeflate_whole = corpus_rate(wine_libdeflate)
    add(f"| **corpus** | **{wine_whole:.0f}** | **{wine_libdeflate_whole:.0f}** | **{wine_whole / wine_libdeflate_whole:.2f}** |"
        f" **{wine_whole / whole['ours']:.2f}** |")
    add("")

    # ---- encode
    add("## Encode, whole corpus, one core")
    add("")
    add("| encoder | MB/s of input | size, % of input | size ÷ greedy |")
    add("|---|---:|---:|---:|")
    encode = {e: rate(f"Encode/{e}") for e in ENCODERS}
    for e in ENCODERS:
        add(f"| {e} | {encode[e]:.1f} | {medians[f'Encode/{e}']['size_percent']:.2f} |"
            f" {total[e] / total['greedy']:.3f} |")
    pack = rate("Pack/all_cores")
    threads = int(medians["Pack/all_cores"]["threads"])
    add(f"| `WritePackage`, optimal, {threads} threads (wall clock) | {pack:.1f} | {100 * sizes['package_bytes'] / total_in:.2f} (package) | |")
    add("")

    # ---- the lazy parse by class
    lazy_rate = {c: rate(f"Encode/{c}/lazy") for c in CLASSES}
    lazy_whole = corpus_rate(lazy_rate)
    add("## The lazy parse (`qpk pack --fast`) by class, one core")
    add("")
    add("| class | MB | MB/s of input | size, % of input | size ÷ optimal |")
    add("|---|---:|---:|---:|---:|")
    for c in CLASSES:
        add(f"| {c} | {classes[c]['bytes'] / 1e6:.1f} | {lazy_rate[c]:.1f} |"
            f" {100 * classes[c]['lazy'] / classes[c]['bytes']:.2f} | {classes[c]['lazy'] / classes[c]['optimal']:.3f} |")
    add(f"| **corpus** | {total_in / 1e6:.1f} | **{lazy_whole:.1f}** | **{100 * total['lazy'] / total_in:.2f}** |"
        f" **{total['lazy'] / total['optimal']:.3f}** |")
    add("")
    add("The corpus figure is the corpus's bytes over the sum of the classes' times.")
    add("")

    # ---- extraction
    qpk_s, base_s = seconds("Extract/qpk"), seconds("Extract/baseline")
    qpk_cpu = medians["Extract/qpk"]["process_cpu_seconds"]
    base_cpu = cpu_seconds("Extract/baseline")
    image_mb = image_bytes / 2**20
    largest_mb = largest_bytes / 2**20
    window_mb = DecodeWindowBytes() / 2**20
    peak_mb = peak_bytes / 2**20
    opened_mb = opened_bytes / 2**20
    add("## Extraction")
    add("")
    add("| what | wall clock, ms | processor time, ms |")
    add("|---|---:|---:|")
    add(f"| `qpk extract` of the corpus package into /dev/shm (a process of its own) | {1000 * qpk_s:.0f} | {1000 * qpk_cpu:.0f} |")
    add(f"| the same entries decoded in memory + the same bytes written with write() | {1000 * base_s:.0f} | {1000 * base_cpu:.0f} |")
    add("")
    add("The updater's own extraction (its `OpenPackage` and `ExtractPackageFile`, host build,")
    add(f"`bench/updater_peak.cpp`, a process of its own) of every entry peaks at {peak_mb:.1f} MiB of")
    add(f"resident memory above what the process had before the package image was loaded; image")
    add(f"{image_mb:.1f} MiB + the decode window {window_mb:.1f} MiB = {image_mb + window_mb:.1f} MiB, whatever the")
    add(f"entries' sizes (the largest is {largest_mb:.1f} MiB).")
    add(f"Once the package is opened, before any extraction, the peak is {opened_bytes / 2**20:.1f} MiB.")
    add("")

    # ---- the package digest
    package_bytes = sizes["package_bytes"]
    digest_host = rate("Digest/package")
    digest_host_ms = 1000 * package_bytes / (digest_host * 1e6)
    decode_host_ms = 1000 * total_in / (whole["ours_as_packed"] * 1e6)
    wine_package_bytes, wine_decode = wine["package"]
    wine_digest_bytes, wine_digest = wine["digest"]
    digest_wine_ms = 1000 * wine_digest_bytes / (wine_digest * 1e6)
    decode_wine_ms = 1000 * wine_package_bytes / (wine_decode * 1e6)
    digest_share = digest_wine_ms / decode_wine_ms
    add("## Package digest")
    add("")
    add(f"Before it opens its package the updater holds the whole image ({package_bytes / 1e6:.1f} MB for the")
    add("corpus) against the digest qpk stores beside it: one CRC-32C pass, sixteen bytes a step")
    add("(`qpk_format/package_digest.cpp`). Beside it, the decoding that extracting every entry costs")
    add("(compressed entries decoded, stored ones used in place; no file written).")
    add("")
    add("| build | digest, MB/s of package | digest, ms | decoding the entries, MB/s of output | decoding, ms | digest ÷ decoding |")
    add("|---|---:|---:|---:|---:|---:|")
    add(f"| x86-64 host, Release | {digest_host:.0f} | {digest_host_ms:.1f} | {whole['ours_as_packed']:.0f} (corpus, as packed) |"
        f" {decode_host_ms:.0f} | {digest_host_ms / decode_host_ms:.3f} |")
    add(f"| i686 under Wine, as the updater ships | {wine_digest:.0f} | {digest_wine_ms:.1f} | {wine_decode:.0f} |"
        f" {decode_wine_ms:.0f} | {digest_share:.3f} |")
    add("")

    # ---- the player's wait
    player_lines = open(f"{out}/player.txt").read().split("\n")
    _, player_bytes, player_program, player_entries = player_lines[0].split()
    rounds = [dict(f.split("=", 1) for f in line.split()) for line in player_lines[1:] if line.strip()]

    def player_median(key):
        return statistics.median(float(r[key]) for r in rounds)

    run_ms, base_ms = player_median("run"), player_median("baseline-run")
    wait_ratio = run_ms / base_ms
    round_ratios = sorted(float(r["run"]) / float(r["baseline-run"]) for r in rounds)
    loads = sorted(float(r["load"]) for r in rounds)
    add("## The player's wait")
    add("")
    add(textwrap.fill(f"The shipped `updater.exe`, built by `qpk build` from an update of {int(player_bytes) / 1e6:.0f} MB in"
        f" {player_entries} entries (`bench/player_update.py`: five large archives made of the corpus's"
        " pictures, programs, sounds, texts and already compressed files, the last stored, three small"
        f" files and the update script; the program is {int(player_program) / 1e6:.0f} MB), runs under Wine"
        " with its installation"
        " on tmpfs, the robot playing the player (`bench/player_wait.sh`). Beside it in every round, in"
        " alternating order, `bench/win/player_baseline.cpp` (i686, under Wine) does the least work the"
        " same update can be: every entry decoded in memory into one buffer and written with"
        " CreateFile, one WriteFile and CloseHandle. Medians of"
        f" {len(rounds)} rounds after a warm-up; the 1-minute load average was"
        f" {loads[0]:.1f} to {loads[-1]:.1f} (median {statistics.median(loads):.1f}) at the rounds' starts.", width=100))
    add("")
    add("| what | ms |")
    add("|---|---:|")
    add(f"| the updater: Next on the confirmation page to the completion page | {run_ms:.0f} |")
    add(f"| baseline: decode in memory + plain writes | {base_ms:.0f} |")
    add(f"| &nbsp;&nbsp;of it, decoding | {player_median('baseline-decode'):.0f} |")
    add(f"| &nbsp;&nbsp;of it, writing | {player_median('baseline-write'):.0f} |")
    add(f"| the digest check, the package's pages as just mapped (as at start-up) | {player_median('baseline-digest-cold'):.0f} |")
    add(f"| the digest check, pages in place | {player_median('baseline-digest'):.0f} |")
    add(f"| the updater: start to the intro page (includes its digest check) | {player_median('start'):.0f} |")
    add("")
    add(textwrap.fill(f"The run takes {wait_ratio:.2f} × the baseline (the rounds' own ratios: {round_ratios[0]:.2f} to"
        f" {round_ratios[-1]:.2f}). The digest is checked at start-up, before the wizard opens, so it is"
        " not part of the run; the player waits for it once, before the intro page.", width=100))
    add("")
    add("Where the difference lies: the baseline again in the same rounds with one step of the updater's")
    add("way added at a time, then all of them (the median of each round's difference to the plain")
    add("baseline; a difference within the rounds' spread is noise):")
    add("")
    add("| step added to the baseline | ms more than the baseline |")
    add("|---|---:|")
    step_names = [
        ("alloc", "the decode block made when the first entry needs it, for the largest entry, and kept (its pages fault in during the decodes)"),
        ("pausing", "the decode paused every 16 MiB, writes in 16 MiB slices, messages looked at between them"),
        ("temp", "a temporary file beside the target, moved over it (replacing, written through)"),
        ("flush", "FlushFileBuffers before the move and after the second stamp"),
        ("stamp", "the entry's time set before the move and after it"),
        ("all", "all of them: the updater's way without its window and checks"),
    ]
    for key, text in step_names:
        diff = statistics.median(float(r[f"with-{key}"]) - float(r["baseline-run"]) for r in rounds)
        add(f"| {text} | {diff:+.0f} |" if round(diff) != 0 else f"| {text} | 0 |")
    add("")
    add(f"The updater's run is {run_ms - player_median('with-all'):+.0f} ms from the baseline with all steps (the"
        " window, the robot's probes, the free-space and link checks, the attributes).")
    add("")

    # ---- the program's bytes
    if os.path.exists(f"{out}/stub-map.txt"):
        add("## What the program's bytes buy")
        add("")
        add(f"The stripped `updater.exe` ({stub} bytes, within the budget of 64 KiB) by where its bytes")
        add("come from, read from the linker's map (`bench/stub_map.py`; zero-filled data takes no bytes")
        add("of the file):")
        add("")
        add("| source | bytes | KiB | what it buys |")
        add("|---|---:|---:|---|")
        for line in open(f"{out}/stub-map.txt"):
            size, source = line.rstrip("\n").split("\t", 1)
            key = source.split(" (")[0]
            add(f"| {source} | {int(size)} | {int(size) / 1024:.1f} | {STUB_PARTS.get(key, '')} |")
        add("")

    # ---- the large entries
    large = read_large(out)
    large_figures = large_section(large, add) if large else None

    # ---- patches between releases
    delta_section(out, add)

    # ---- targets
    ratio = total["optimal"] / total["greedy"]
    decode_ratio = qpk_s / base_s
    cpu_ratio = qpk_cpu / base_cpu
    behind = [c for c in CLASSES if decode["ours_as_packed"][c] <= decode["libdeflate"][c]]
    behind_stream = [c for c in CLASSES if decode["ours"][c] <= decode["libdeflate"][c]]
    behind_wine = [c for c in CLASSES if wine_rates[c] <= wine_libdeflate[c]]
    i686_ratio = wine_whole / whole["ours"]
    below_host = [c for c in CLASSES if wine_rates[c] < 0.95 * decode["ours"][c]]

    def by_how_much(names, ours, theirs):  # "text (0.52 ×), code (0.75 ×)"
        return ", ".join(f"{c} ({ours[c] / theirs[c]:.2f} ×)" for c in names)

    def verdict(ok):
        return "not judged" if ok is None else "**met**" if ok else "**missed**"

    x86_copy = "its BMI2 copy" if {"bmi2", "abm"} <= flags else "its plain copy"
    slowest = min(CLASSES, key=lambda c: lazy_rate[c])
    excess_mb = peak_mb - image_mb - DecodeWindowBytes() / 2**20
    def ahead_or_behind(names, ours, theirs):
        return f"behind on {by_how_much(names, ours, theirs)}" if names else "ahead on every class"

    targets = [
        ("optimal parse, size over the greedy parse's", f"{ratio:.4f} ({100 * total['optimal'] / total_in:.2f} % of the input)",
         "≤ 0.99", ratio <= 0.99),
        ("`--fast` (lazy parse), MB/s per core over the corpus", f"{lazy_whole:.1f}", "≥ 60", lazy_whole >= 60),
        ("`--fast`, MB/s per core on its slowest class", f"{lazy_rate[slowest]:.1f} ({slowest})", "≥ 60",
         lazy_rate[slowest] >= 60),
        ("optimal parse, MB/s per core", f"{encode['optimal']:.2f} (`qpk pack` on all {threads} cores: {pack:.1f})",
         "≥ 7", encode["optimal"] >= 7),
        ("decoder, x86-64, MB/s over the corpus as packed", f"{whole['ours_as_packed']:.0f}", "≥ 900",
         whole["ours_as_packed"] >= 900),
        ("decoder, x86-64, MB/s over the corpus's LZ streams", f"{whole['ours']:.0f}", "≥ 900", whole["ours"] >= 900),
        ("decoder, x86-64, as packed, ahead of libdeflate on every class",
         ahead_or_behind(behind, decode["ours_as_packed"], decode["libdeflate"]), "every class", not behind),
        ("decoder, x86-64, LZ streams, ahead of libdeflate on every class",
         ahead_or_behind(behind_stream, decode["ours"], decode["libdeflate"]), "every class",
         not behind_stream),
        ("decoder, i686 under Wine, MB/s over the corpus's LZ streams", f"{wine_whole:.0f}", "≥ 700", wine_whole >= 700),
        ("decoder, i686, ahead of libdeflate built for i686 on every class",
         ahead_or_behind(behind_wine, wine_rates, wine_libdeflate), "every class", not behind_wine),
        ("decoder, i686 under Wine over the x86-64 build, corpus", f"{i686_ratio:.2f}", "≥ 0.95", i686_ratio >= 0.95),
        ("decoder, i686 under Wine over the x86-64 build, every class",
         "all at 0.95 or more" if not below_host else "below 0.95 on " + ", ".join(below_host), "≥ 0.95",
         not below_host),
        ("`qpk extract` over decode in memory + plain write, wall clock", f"{decode_ratio:.2f}", "≤ 1.2",
         decode_ratio <= 1.2),
        ("`qpk extract` over decode in memory + plain write, processor time", f"{cpu_ratio:.2f}", "≤ 1.2",
         cpu_ratio <= 1.2),
        ("the updater's peak memory above image + its decode window (the process's own bookkeeping)",
         f"{'+' if excess_mb >= 0 else '−'}{abs(excess_mb):.2f} MiB", "< 1 MiB", excess_mb < 1.0),
        ("the stripped i686 `updater.exe`", f"{stub} bytes ({stub / 1024:.1f} KiB)", "≤ 64 KiB", stub <= 64 * 1024),
        ("the package digest over the i686 updater's decoding of the corpus package",
         f"{100 * digest_share:.1f} %", "≤ 10 %", digest_share <= 0.10),
        ("the player's wait: Next to the completion page over decode in memory + plain writes, Wine, tmpfs",
         f"{wait_ratio:.2f}", "≤ 1.25", wait_ratio <= 1.25),
    ]
    if large_figures:
        targets += large_targets(large_figures)
    add("## Targets")
    add("")
    add("| target | measured | goal | verdict |")
    add("|---|---|---|---|")
    for what, measured, goal, ok in targets:
        add(f"| {what} | {measured} | {goal} | {verdict(ok)} |")
    add("")
    add("How close the optimal parse comes to the smallest stream is held by tests, not measured here:")
    add("it equals an exhaustive search on small inputs (`LzOptimal.NoTokenSequenceIsShorter`), is at most")
    add("the last word's rounding over the optimum beyond 32 KiB (`LzOptimal.PerBitCostIsAtMostTheLastWordLonger`),")
    add("and its cut inside long matches stays close to the search from every position")
    add("(`LzOptimal.TheNiceLengthCutCostsLittleAgainstTheSearchFromEveryPosition`).")
    add("")
    # What limits each figure that misses its target: the reasons are the code's, every figure the run's.
    limits = []
    if lazy_whole < 60 or lazy_rate[slowest] < 60:
        limits.append(("`--fast`", "the positions that are searched, every literal and every match start: three"
                       " tables read and written at random (the 4-byte chains, the nearest 3- and 2-byte"
                       " matches); text and code add the chain walks and the entering of every position inside"
                       " a match. The speeds are per core of a shared machine and fall with its load."))
    if encode["optimal"] < 7:
        limits.append(("optimal parse speed", "the binary-tree walk at every position (each node a dependent"
                       " load and an unpredictable branch), the full walks at the positions inside long repeats"
                       " included; then an edge for every length at every position."))
    if whole["ours_as_packed"] < 900 or behind or behind_stream or behind_wine or wine_whole < 700:
        needs = "; ".join(
            f"{c}: {token_figures[c][0]:.2f} tokens a byte at {token_figures[c][1]:.1f} ns each,"
            f" {1e3 / decode['libdeflate'][c] / token_figures[c][0]:.1f} ns would match libdeflate"
            for c in sorted(set(behind_stream) | set(behind)))
        limits.append(("decoder", "a bit word lies in the stream after the plain bytes taken before its first"
                       " bit, so where the next word lies is known only once the tokens before it are decoded."
                       " A match's code is read by two lookups on the current word; only a code that runs out"
                       " of its word loads the two places the next word can lie. On the chain from one token"
                       " to the next: the literal run's bit scan, the two lookups and the shifts, where"
                       " libdeflate's next table entry is one load and a shift away and is loaded before the"
                       f" current symbol is done. The x86-64 figures are {x86_copy} of the fast loop."
                       + (f" Per token: {needs}." if needs else "")))
    if i686_ratio < 0.95 or below_host:
        limits.append(("the i686 build", "its target is the Pentium Pro (the updater's baseline, no SSE2), so"
                       " a 16-byte move is four 4-byte loads and stores through the seven general registers"
                       " that also hold the decoder's state, and a 32-bit build takes its bit fields and"
                       " pointers with more instructions; it has only the plain copy of the fast loop, where"
                       f" the x86-64 build it is measured against runs {x86_copy}."))
    if decode_ratio > 1.2 or cpu_ratio > 1.2:
        limits.append(("`qpk extract`", "it reads the package file whole, checks every entry, and writes each"
                       " file through a temporary file, a rename and its time stamp: work the baseline does"
                       " not do, and which does not shrink when the decoder gets faster"
                       f" ({1000 * (qpk_s - base_s):.0f} ms more than the baseline here). By the wall clock a"
                       " process of its own also waits for a processor on a loaded machine."))
    if digest_share > 0.10:
        limits.append(("the digest", f"one pass over the package ({digest_wine_ms:.0f} ms under Wine for the"
                       " corpus package) at the speed of a CRC-32C over the image, which does not move with the"
                       " decoder. The player waits for it once, at start-up, before the intro page."))
    if wait_ratio > 1.25:
        worst = max(step_names[:-1], key=lambda kt: statistics.median(
            float(r[f"with-{kt[0]}"]) - float(r["baseline-run"]) for r in rounds))
        limits.append(("the player's wait", f"of the steps the updater adds, the costliest in these rounds is"
                       f" {worst[1]} (\"The player's wait\"). The rounds' own ratios spread from"
                       f" {round_ratios[0]:.2f} to {round_ratios[-1]:.2f}: each side runs as a Wine process of"
                       " its own."))
    if large_figures:
        limits += large_limits(large_figures)
    if limits:
        add("## What limits the figures that miss")
        add("")
        add("| figure | what limits it |")
        add("|---|---|")
        for what, why in limits:
            add(f"| {what} | {why} |")
        add("")
    open(doc, "w").write("\n".join(L))


if __name__ == "__main__":
    main()
