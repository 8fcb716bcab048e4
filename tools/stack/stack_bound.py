#!/usr/bin/env python3
"""Worst-case stack of every thread and of the main stack of the device image.

    stack_bound.py --elf IMAGE.elf --objects BUILD_DIR --sources ROOT [--bounds FILE]

Reads the compiler's frame sizes and call graphs (the .ci files of
-fcallgraph-info=su beside every object under BUILD_DIR), the linked image
(service table, vector table, the functions that made it in) and the sources
that create the other threads, then prints one row a thread: bound, stack
size, margin. Calls through pointers and recursion take their targets or
bounds from the bounds file (JSON, next to this script by default); a pointer
call without an entry may reach any function whose address the image holds.
Exit status 1 when a bound exceeds its stack or cannot be given (recursion
without a stated depth, a frame of unknown size), 2 on unusable input.
"""

import argparse
import json
import os
import re
import struct
import subprocess
import sys

INDIRECT = "__indirect_call"
# Hardware extended frame (FPU context, 26 words, 4 more to realign) that an
# interrupt stacks on the interrupted stack.
EXCEPTION_FRAME = 108
# A switched-out thread also holds r4-r11, lr and s16-s31 (the port's PendSV).
SWITCH_FRAME = EXCEPTION_FRAME + 100
# The memory protection unit's guard: 32 bytes at the stack base rounded up
# to 64 are read-only, so up to 95 bytes of a stack are unusable.
GUARD = 95
# Service table entry: callback, name, application id, stack size, flags.
SERVICE_ENTRY = struct.Struct("<IIIII")
SERVICE_TABLE = "VANTREL_SERVICES"
# Problems of one kind listed in the report.
LISTED = 20
VECTOR_TABLE = "kelo_vector_table"


class Failure(Exception):
    pass


# --- Linked image ---------------------------------------------------------------


class Elf:
    """The parts of a 32-bit little-endian ELF file this tool reads."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 1:
            raise Failure(f"{path}: not a 32-bit little-endian ELF file")
        shoff, = struct.unpack_from("<I", d, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", d, 0x2E)
        self.sections = []
        for i in range(shnum):
            name, kind, flags, addr, offset, size, link = struct.unpack_from("<IIIIIII", d, shoff + i * shentsize)
            self.sections.append({"name": name, "type": kind, "flags": flags, "addr": addr, "offset": offset,
                                  "size": size, "link": link})
        names = self.sections[shstrndx]
        for s in self.sections:
            s["name"] = self._string(names["offset"], s["name"])
        self.symbols = {}
        self.functions = {}
        for s in self.sections:
            if s["type"] != 2:  # SHT_SYMTAB
                continue
            strings = self.sections[s["link"]]["offset"]
            for off in range(s["offset"], s["offset"] + s["size"], 16):
                name, value, size, info, _, _ = struct.unpack_from("<IIIBBH", d, off)
                name = self._string(strings, name)
                if not name:
                    continue
                self.symbols.setdefault(name, (value, size))
                if info & 0xF == 2:  # STT_FUNC
                    self.functions.setdefault(value & ~1, name)

    def _string(self, base, offset):
        end = self.data.index(b"\0", base + offset)
        return self.data[base + offset:end].decode()

    def read(self, address, size):
        for s in self.sections:
            if s["type"] == 1 and s["addr"] <= address and address + size <= s["addr"] + s["size"]:
                start = s["offset"] + address - s["addr"]
                return self.data[start:start + size]
        raise Failure(f"address {address:#x} is not in the image's contents")

    def c_string(self, address):
        for s in self.sections:
            if s["type"] == 1 and s["addr"] <= address < s["addr"] + s["size"]:
                start = s["offset"] + address - s["addr"]
                return self.data[start:self.data.index(b"\0", start)].decode()
        raise Failure(f"string at {address:#x} is not in the image's contents")

    def address_taken(self, skip=()):
        """Functions whose address (with the Thumb bit) appears as a word in the
        image's contents: tables, initialised data and the literal pools of
        code. The tables named in `skip` are left out: what they hold is
        reached otherwise (the vector table by the processor, the service
        table by the thread start)."""
        skipped = [self.symbols[name] for name in skip if name in self.symbols]
        taken = set()
        for s in self.sections:
            if s["type"] != 1 or not s["flags"] & 2:  # PROGBITS, allocated
                continue
            blob = self.data[s["offset"]:s["offset"] + s["size"]]
            for i in range(0, len(blob) - 3, 2):
                address = s["addr"] + i
                if any(start <= address < start + size for start, size in skipped):
                    continue
                word, = struct.unpack_from("<I", blob, i)
                if word & 1 and (word & ~1) in self.functions:
                    taken.add(self.functions[word & ~1])
        return taken


# --- Compiler output -------------------------------------------------------------

NODE = re.compile(r'^node: \{ title: "([^"]+)" label: "([^"]*)"')
EDGE = re.compile(r'^edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"(?: label: "([^"]*)")?')


DEMANGLED = {}


def demangle(names, cxxfilt):
    """Fills the demangling cache for `names` with one run of c++filt."""
    todo = sorted({n for n in names if n.startswith("_Z") and n not in DEMANGLED})
    if not todo:
        return
    out = subprocess.run([cxxfilt], input="\n".join(todo) + "\n", capture_output=True, text=True, check=True)
    DEMANGLED.update(zip(todo, out.stdout.splitlines()))


def base_name(title):
    """The function a call-graph title or symbol names, as sources spell it:
    the file prefix of a local function, GCC's clone suffixes (.constprop.0,
    .isra.0, .part.0), C++ parameters and the anonymous namespace removed."""
    if ":" in title and "::" not in title.split(":", 1)[0] + ":" and not title.startswith("_Z"):
        head, tail = title.split(":", 1)
        if "/" in head or head.endswith((".c", ".cc", ".cpp")):
            title = tail
    title = re.sub(r"\.(constprop|isra|part|cold|lto_priv)\.\d+", "", title)
    title = DEMANGLED.get(title, title)
    title = title.replace("(anonymous namespace)::", "")
    if ")::" in title:
        return title  # a lambda or local class: the whole name tells it apart
    depth = 0
    for i, c in enumerate(title):
        if c == "(" and i > 0 and depth == 0:
            return title[:i]
        depth += c == "<"
        depth -= c == ">"
    return title


class Graph:
    def __init__(self, root=None):
        self.root = os.path.abspath(root) if root else None
        self.frames = {}  # title -> bytes, None when unbounded
        self.calls = {}  # title -> [callee title or INDIRECT]
        self.sites = {}  # title -> [location of each pointer call]
        self.by_name = {}  # function name -> [titles]
        self.files = {}  # title -> source file of the definition
        self.pending = []

    def add_file(self, text):
        self.pending.append(text)

    def build(self, cxxfilt):
        raw = []
        for text in self.pending:
            raw += re.findall(r'(?:title|targetname): "([^"]+)"', text)
        demangle([r.rsplit(":", 1)[-1] for r in raw] + [re.sub(r"\.(constprop|isra|part|cold)\.\d+", "", r.rsplit(":", 1)[-1]) for r in raw], cxxfilt)
        for text in self.pending:
            self._add(text)
        self.pending = []

    def _add(self, text):
        local = {}
        edges = []
        for line in text.splitlines():
            m = NODE.match(line)
            if m:
                title, label = m.groups()
                if title == INDIRECT:
                    continue
                parts = label.split("\\n")
                size = re.match(r"(\d+) bytes \(([^)]*)\)", parts[2]) if len(parts) > 2 else None
                if size:
                    bounded = "dynamic" not in size.group(2) or "bounded" in size.group(2)
                    # An object built for two targets (library and image)
                    # brings the same function twice, from the same file.
                    where = self.source_path(parts[1].rsplit(":", 2)[0])
                    if title not in self.frames:
                        self.by_name.setdefault(base_name(title), []).append(title)
                    elif self.files[title] != where:
                        raise Failure(f"{title} is defined in {self.files[title]} and in {where}")
                    self.frames[title] = int(size.group(1)) if bounded else None
                    self.files[title] = where
                    self.calls[title] = []
                    local[title.rsplit(":", 1)[-1]] = title
                continue
            m = EDGE.match(line)
            if m:
                edges.append(m.groups())
        for source, target, label in edges:
            if target == INDIRECT:
                self.calls[source].append(INDIRECT)
                self.sites.setdefault(source, []).append(label or "?")
            else:
                self.calls[source].append(target if target in self.frames else local.get(target, target))

    def source_path(self, path):
        """A definition's file as the bounds file names it: relative to the
        source tree, whether the compiler was given relative or absolute
        paths."""
        path = os.path.normpath(path)
        if self.root and os.path.isabs(path) and path.startswith(self.root + os.sep):
            return os.path.relpath(path, self.root)
        return path.split("../")[-1]

    def resolve(self, callee):
        """The definition a call names: the title itself, or the one global
        definition of that symbol. None for code without a call graph."""
        if callee in self.frames:
            return callee
        titles = self.by_name.get(base_name(callee), [])
        return titles[0] if len(titles) == 1 else None


GRAPH = re.compile(r'^graph: \{ title: "([^"]+)"')


MEMBER = re.compile(r"^(\S+)/lib(\w+)\.a\((\S+)\)$", re.M)
LOADED = re.compile(r"^LOAD (\S+\.o(?:bj)?)$", re.M)


def linked_objects(objects, map_file):
    """The build's objects that the linker map says went into the image:
    its own objects and the archive members it took. CMake keeps the objects
    of library `X` built in folder D under D/CMakeFiles/X.dir."""
    with open(map_file) as f:
        text = f.read()
    linked = {os.path.normpath(os.path.join(objects, o)) for o in LOADED.findall(text)}
    members = {}
    for folder, library, member in MEMBER.findall(text):
        members.setdefault(os.path.join(objects, folder, "CMakeFiles", library + ".dir"), set()).add(member)
    for target, names in members.items():
        for folder, _, files in os.walk(target):
            linked |= {os.path.normpath(os.path.join(folder, n)) for n in files if n in names}
    if not linked:
        raise Failure(f"{map_file}: no objects of the build in the link map")
    return linked


def load_graph(objects, cxxfilt, root=None, map_file=None):
    """The call graphs under `objects`; with a link map, only those of the
    objects in the image (a build folder also holds test images that define
    the same functions)."""
    graph = Graph(root)
    linked = linked_objects(objects, map_file) if map_file else None
    for folder, _, files in os.walk(objects):
        for name in sorted(files):
            if linked is not None and os.path.normpath(os.path.join(folder, name[:-3])) + ".obj" not in linked \
                    and os.path.normpath(os.path.join(folder, name[:-3])) + ".o" not in linked:
                continue
            if name.endswith(".ci"):
                with open(os.path.join(folder, name)) as f:
                    text = f.read()
                # The build compiles from its top folder. A call graph whose
                # source is gone belongs to an object left over from an older
                # tree and would stand in for the current definitions.
                source = GRAPH.match(text)
                if source and not os.path.exists(os.path.join(objects, source.group(1))):
                    continue
                graph.add_file(text)
    graph.build(cxxfilt)
    if not graph.frames:
        raise Failure(f"no call graphs (.ci) under {objects}: compiled without -fcallgraph-info=su?")
    return graph


# --- Bounds ------------------------------------------------------------------------


class Analysis:
    """Depth of a function: its frame plus the deepest of its callees.

    `pointer_rules` give a caller's pointer calls their targets (symbol
    patterns, "$entry" for the thread's own entry) or a byte bound; other
    pointer calls may reach any address-taken function. `recursion` gives the
    number of times a cycle through a function can repeat."""

    def __init__(self, graph, in_image, address_taken, pointer_rules, recursion, library):
        self.graph = graph
        self.in_image = in_image
        self.address_taken = sorted(address_taken)
        self.pointer_rules = pointer_rules
        self.recursion = recursion
        self.library = library
        self.notes = {"unknown": set(), "pointer": {}, "cycles": set(), "unbounded": set(), "stale": set()}

    def title_in_image(self, title):
        return base_name(title) in self.in_image

    def pointer_targets(self, caller, entry):
        name = base_name(caller)
        for rule in self.pointer_rules:
            if re.fullmatch(rule["caller"], name):
                if "bound" in rule:
                    self.notes["pointer"][caller] = f"bound {rule['bound']} bytes: {rule['reason']}"
                    return None, rule["bound"]
                targets = []
                for pattern in rule["targets"] + self.entry_targets(rule, entry):
                    if pattern == "$entry":
                        targets += [entry] if entry else []
                        continue
                    if pattern.startswith("@"):
                        # "@FILES" every function defined in the matching source
                        # files, "@FILES:NAMES" the matching ones among them.
                        files, _, names = pattern[1:].partition(":")
                        found = [t for t in self.graph.frames
                                 if re.fullmatch(files, self.graph.files.get(t, "")) and self.title_in_image(t)
                                 and (not names or re.fullmatch(names, base_name(t)))]
                    else:
                        found = [t for t in self.graph.frames
                                 if re.fullmatch(pattern, base_name(t)) and self.title_in_image(t)]
                    if not found:
                        # A target that is not in the image: the rule no
                        # longer describes this code and proves nothing.
                        self.notes["stale"].add(f"{base_name(caller)}: {pattern}")
                    targets += found
                self.notes["pointer"][caller] = f"{len(targets)} targets: {rule['reason']}"
                return targets, 0
        targets = [t for n in self.address_taken for t in self.graph.by_name.get(base_name(n), [])]
        self.notes["pointer"][caller] = f"any of the {len(targets)} address-taken functions"
        return targets, 0

    @staticmethod
    def entry_targets(rule, entry):
        """The targets a rule gives only to the threads whose entry matches
        (`by_entry`: entry pattern -> targets); every one of them where the
        thread is not one of those."""
        by_entry = rule.get("by_entry", {})
        name = base_name(entry) if entry else None
        for pattern, targets in by_entry.items():
            if name and re.fullmatch(pattern, name):
                return targets
        return [t for targets in by_entry.values() for t in targets]

    def depth(self, title, entry=None):
        self.cycle_cost = {}
        self.cycle_rule = {}
        self.worst = {}
        return self._depth(title, entry, {}, [])

    def worst_path(self, title):
        """The call chain of the last depth() that gives its bound."""
        chain = []
        while title is not None and title not in chain:
            chain.append(title)
            title = self.worst.get(title)
        return " > ".join(f"{base_name(t)} ({self.graph.frames.get(t) or 0})" for t in chain)

    def rule_for(self, names):
        for rule in self.recursion:
            if any(re.fullmatch(rule["function"], n) for n in names):
                return rule
        return None

    def _depth(self, title, entry, memo, path):
        if title in memo:
            return memo[title]
        if title in path:
            cycle = path[path.index(title):]
            names = [base_name(t) for t in cycle]
            rule = self.rule_for(names)
            if rule:
                # One more time round this cycle costs the frames along it.
                cost = sum(self.graph.frames.get(t) or 0 for t in cycle)
                self.cycle_cost[title] = max(self.cycle_cost.get(title, 0), cost)
                self.cycle_rule[title] = rule
            else:
                self.notes["cycles"].add(" -> ".join(names + [names[0]]))
            return 0
        frame = self.graph.frames.get(title)
        if frame is None:
            self.notes["unbounded"].add(base_name(title))
            frame = 0
        path.append(title)
        deepest = 0

        def consider(callee, depth):
            nonlocal deepest
            if depth > deepest:
                deepest = depth
                self.worst[title] = callee

        for callee in self.graph.calls.get(title, []):
            if callee == INDIRECT:
                targets, bound = self.pointer_targets(title, entry)
                consider(None, bound)
                for target in targets or []:
                    consider(target, self._depth(target, entry, memo, path))
                continue
            resolved = self.graph.resolve(callee)
            if resolved is None:
                name = base_name(callee)
                if name in self.library:
                    deepest = max(deepest, self.library[name])
                elif name in self.in_image:
                    self.notes["unknown"].add(name)
                continue
            consider(resolved, self._depth(resolved, entry, memo, path))
        path.pop()
        total = frame + deepest
        if title in self.cycle_cost:
            # Cycles re-entering here repeat up to the stated depth.
            total += (self.cycle_rule[title]["depth"] - 1) * self.cycle_cost[title]
        memo[title] = total
        return total


# --- Threads -----------------------------------------------------------------------

CREATE = re.compile(r'kelo_thread_alloc_ex\(\s*"(\w+)"\s*,\s*(\w+)\s*,\s*(\w+)')
LV_THREAD = re.compile(r'lv_thread_init\(\s*[^,]+,\s*"(\w+)"\s*,\s*\w+\s*,\s*(\w+)\s*,\s*(\w+)')
CONSTANT = r"(?:constexpr\s+\w+\s+{0}\s*=\s*|#define\s+{0}\s+\(?)(\d+)"


def source_threads(root, files):
    """Threads the sources create with a literal or file-constant stack size."""
    threads = []
    for rel in files:
        with open(os.path.join(root, rel)) as f:
            text = f.read()
        for pattern in (CREATE, LV_THREAD):
            for name, a, b in pattern.findall(text):
                size, entry = (a, b) if pattern is CREATE else (b, a)
                if not size.isdigit():
                    m = re.search(CONSTANT.format(re.escape(size)), text)
                    if not m:
                        raise Failure(f"{rel}: stack size {size} of thread {name} is not a constant of the file")
                    size = m.group(1)
                if entry in ("NULL", "nullptr"):
                    m = re.search(r"kelo_thread_set_callback\([^,]+,\s*(\w+)", text)
                    if not m:
                        raise Failure(f"{rel}: thread {name} gets no callback in the file")
                    entry = m.group(1)
                threads.append({"name": name, "entry": entry, "size": int(size), "where": rel, "runtime": pattern is CREATE})
    return threads


def kernel_threads(root, config):
    with open(os.path.join(root, config)) as f:
        text = f.read()
    rows = []
    for name, entry, macro in (("Tmr Svc", "timer_task", "configTIMER_TASK_STACK_DEPTH"),
                               ("IDLE", "idle_task", "configMINIMAL_STACK_SIZE")):
        m = re.search(rf"#define\s+{macro}\s+\(?(\d+)", text)
        if not m:
            raise Failure(f"{config}: {macro} missing")
        rows.append({"name": name, "entry": entry, "size": 4 * int(m.group(1)), "where": config, "runtime": False})
    return rows


def service_threads(elf):
    if SERVICE_TABLE not in elf.symbols:
        raise Failure(f"the image has no {SERVICE_TABLE}")
    address, size = elf.symbols[SERVICE_TABLE]
    blob = elf.read(address, size)
    rows = []
    for i in range(0, size, SERVICE_ENTRY.size):
        app, name, _, stack, _ = SERVICE_ENTRY.unpack_from(blob, i)
        rows.append({"name": elf.c_string(name), "entry": elf.functions.get(app & ~1, f"{app:#x}"), "size": stack,
                     "where": SERVICE_TABLE, "runtime": True})
    return rows


def vector_handlers(elf):
    address, size = elf.symbols[VECTOR_TABLE]
    blob = elf.read(address, size)
    handlers = set()
    for i in range(8, size, 4):  # from NMI on; reset is the main stack's own row
        word, = struct.unpack_from("<I", blob, i)
        if word:
            handlers.add(elf.functions.get(word & ~1, f"{word:#x}"))
    return sorted(handlers)


# --- Report ------------------------------------------------------------------------


def find(graph, name, near=None):
    titles = graph.by_name.get(name, [])
    if near:
        close = [t for t in titles if near in t]
        titles = close or titles
    if len(titles) != 1:
        raise Failure(f"function {name}: {len(titles)} definitions in the call graphs")
    return titles[0]


def analyse(elf, graph, bounds, root):
    in_image = {base_name(n) for n in elf.functions.values()}
    analysis = Analysis(graph, in_image, elf.address_taken((VECTOR_TABLE, SERVICE_TABLE)), bounds["pointer_calls"], bounds["recursion"],
                        bounds.get("library", {}))
    image_sources = sorted(set(graph.files.values()) | set(bounds["thread_sources"]))
    threads = service_threads(elf) + [t for t in source_threads(root, [s for s in image_sources
                                                                     if os.path.exists(os.path.join(root, s))])
                                      if base_name(t["entry"]) in in_image]
    threads += kernel_threads(root, bounds["kernel_config"])
    body = find(graph, bounds["thread_body"])
    rows = []
    for t in threads:
        entry = find(graph, base_name(t["entry"]))
        start = body if t["runtime"] else entry
        depth = analysis.depth(start, entry if t["runtime"] else None)
        rows.append((t["name"], depth + SWITCH_FRAME, t["size"] - GUARD, analysis.worst_path(start)))
    # The main stack: the start-up until the scheduler runs, then the
    # interrupts, nested once per preemption level.
    main_size = elf.symbols["_estack"][0] - elf.symbols["_heap_end"][0]
    reset = analysis.depth(find(graph, bounds["reset_entry"]))
    # One handler per preemption level can be active at a time: the deepest
    # that may run at each level (a line whose level is set at run time
    # counts at each it may take), each with the frame it stacks.
    levels = bounds["interrupt_levels"]
    worst = [0] * len(levels)
    for handler in vector_handlers(elf):
        name = base_name(handler)
        matching = [i for i, level in enumerate(levels) if re.fullmatch(level["handlers"], name)]
        if not matching:
            raise Failure(f"interrupt handler {name} has no preemption level in the bounds file")
        depth = analysis.depth(find(graph, name)) if name in graph.by_name else 0
        for i in matching:
            worst[i] = max(worst[i], depth)
    nested = sum(worst) + EXCEPTION_FRAME * len(levels)
    rows.append(("main (reset)", reset, main_size))
    rows.append((f"main (interrupts, {len(levels)} levels)", nested, main_size))
    return rows, analysis.notes


def render(rows, notes):
    lines = ["Stack bounds (bytes; thread rows include a context switch frame, sizes less the MPU guard)",
             f"  {'thread':<30} {'bound':>7} {'size':>7} {'margin':>7}"]
    failed = []
    for name, bound, size, *path in rows:
        lines.append(f"  {name:<30} {bound:>7} {size:>7} {size - bound:>7}")
        if bound > size:
            # The deepest chain tells where the stack goes.
            failed.append(f"{name}: bound {bound} exceeds its stack of {size}" + (f": {path[0]}" if path else ""))
    lines.append("Pointer calls:")
    lines += [f"  {caller}: {how}" for caller, how in sorted(notes["pointer"].items())]
    for key, text in (("cycles", "recursion without a stated depth"), ("unbounded", "frame of unknown size"),
                      ("stale", "pointer target not in the image"),
                      ("unknown", "called but without a call graph or a library bound")):
        # Shortest first: a long cycle usually contains a short one.
        items = sorted(notes.get(key, ()), key=lambda i: (len(i), i))
        for item in items[:LISTED]:
            lines.append(f"  {text}: {item}")
        if len(items) > LISTED:
            lines.append(f"  {text}: {len(items) - LISTED} more")
        failed += [f"{text}: {item}" for item in items[:LISTED]]
    return lines, failed


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--elf", required=True)
    parser.add_argument("--objects", required=True)
    parser.add_argument("--sources", required=True)
    parser.add_argument("--map", help="the image's link map: only the call graphs of the objects it lists count")
    parser.add_argument("--bounds", default=os.path.join(here, "bounds.json"))
    parser.add_argument("--cxxfilt", default="c++filt")
    parser.add_argument("--report-only", action="store_true",
                        help="print the problems but exit 0 (while the bounds file is incomplete)")
    args = parser.parse_args(argv)
    try:
        with open(args.bounds) as f:
            bounds = json.load(f)
        elf = Elf(args.elf)
        demangle(elf.functions.values(), args.cxxfilt)
        rows, notes = analyse(elf, load_graph(args.objects, args.cxxfilt, args.sources, args.map), bounds, args.sources)
    except (Failure, OSError, KeyError, ValueError, subprocess.CalledProcessError) as e:
        print(f"stack_bound: {e}", file=sys.stderr)
        return 2
    lines, failed = render(rows, notes)
    print("\n".join(lines))
    for f in failed:
        print(f"stack_bound: {f}", file=sys.stderr)
    if failed and args.report_only:
        print(f"stack_bound: NOT PROVEN ({len(failed)} problems; report only)")
        return 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
