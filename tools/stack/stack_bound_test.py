"""Bounds over small call graphs in the compiler's .ci format."""

import os
import tempfile
import unittest

import stack_bound as sb


def ci(nodes, edges):
    lines = ['graph: { title: "t.c"']
    for name, size, kind in nodes:
        # A local function's title carries its file.
        where = name.rsplit(":", 1)[0] if ":" in name else "t.c"
        lines.append(f'node: {{ title: "{name}" label: "{name}\\n{where}:1:1\\n{size} bytes ({kind})" }}')
    for source, target in edges:
        lines.append(f'edge: {{ sourcename: "{source}" targetname: "{target}" label: "t.c:2:3" }}')
    lines.append("}")
    return "\n".join(lines)


def analysis(text, pointer_rules=(), recursion=(), taken=(), library=None):
    graph = sb.Graph()
    graph.add_file(text)
    graph.build("c++filt")
    names = set(graph.by_name) | set(library or {})
    return graph, sb.Analysis(graph, names, taken, list(pointer_rules), list(recursion), library or {})


class Depth(unittest.TestCase):
    def test_deepest_path_counts_and_local_functions_resolve_in_their_file(self):
        text = ci([("a", 16, "static"), ("b", 40, "static"), ("t.c:c", 8, "static"), ("d", 100, "static")],
                  [("a", "b"), ("a", "c"), ("t.c:c", "d"), ("b", "memcpy")])
        graph, an = analysis(text, library={"memcpy": 24})
        self.assertEqual(an.depth("a"), 16 + max(40 + 24, 8 + 100))

    def test_pointer_calls(self):
        nodes = [("disp", 24, "static"), ("h1", 50, "static"), ("h2", 300, "static"), ("entry", 70, "static")]
        text = ci(nodes, [("disp", sb.INDIRECT)])
        cases = [
            ("listed targets", [{"caller": "disp", "targets": ["h1"], "reason": "r"}], 24 + 50),
            ("stated bound", [{"caller": "disp", "bound": 128, "reason": "r"}], 24 + 128),
            ("the thread's own entry", [{"caller": "disp", "targets": ["$entry"], "reason": "r"}], 24 + 70),
            ("any address-taken function", [], 24 + 300),
        ]
        for what, rules, expected in cases:
            with self.subTest(what):
                graph, an = analysis(text, rules, taken={"h1", "h2"})
                self.assertEqual(an.depth("disp", entry="entry"), expected)
                self.assertIn("disp", an.notes["pointer"])

    def test_target_sets_by_pattern_file_and_thread(self):
        text = ci([("loop", 16, "static"), ("src/gui.c:on_key", 200, "static"), ("src/power.c:on_tick", 90, "static"),
                   ("get_link", 8, "static"), ("gui_main", 0, "static"), ("idle", 0, "static")],
                  [("loop", sb.INDIRECT)])
        rule = {"caller": "loop", "targets": [".*_link"], "by_entry": {"gui_main": ["@src/gui.c"]}, "reason": "r"}
        for entry, expected in [("gui_main", 16 + 200), ("idle", 16 + 200), (None, 16 + 200)]:
            with self.subTest(entry):
                graph, an = analysis(text, [rule])
                self.assertEqual(an.depth("loop", entry=entry), expected)
        power = dict(rule, by_entry={"gui_main": ["@src/gui.c"], "idle": ["on_tick"]})
        graph, an = analysis(text, [power])
        self.assertEqual(an.depth("loop", entry="idle"), 16 + 90, "only the thread's own loop callbacks")
        self.assertEqual(an.depth("loop", entry="gui_main"), 16 + 200)
        self.assertFalse(an.notes["stale"])

    def test_a_target_missing_from_the_image_fails(self):
        text = ci([("disp", 24, "static"), ("h1", 50, "static")], [("disp", sb.INDIRECT)])
        graph, an = analysis(text, [{"caller": "disp", "targets": ["h1", "gone_handler"], "reason": "r"}])
        self.assertEqual(an.depth("disp"), 24 + 50)
        self.assertEqual(an.notes["stale"], {"disp: gone_handler"})
        lines, failed = sb.render([], an.notes)
        self.assertIn("pointer target not in the image: disp: gone_handler", failed)

    def test_an_unlisted_pointer_call_that_recurses_fails_the_check(self):
        # Without a target set the call may reach any address-taken function,
        # itself included: a cycle without a stated depth.
        text = ci([("run", 32, "static"), ("cb", 16, "static")], [("run", sb.INDIRECT), ("cb", "run")])
        graph, an = analysis(text, taken={"cb"})
        an.depth("run")
        lines, failed = sb.render([("T", 100, 1000)], an.notes)
        self.assertEqual(failed, ["recursion without a stated depth: run -> cb -> run"])
        graph, an = analysis(text, [{"caller": "run", "targets": [], "reason": "none set"}], taken={"cb"})
        self.assertEqual(an.depth("run"), 32)
        self.assertEqual(sb.render([("T", 100, 1000)], an.notes)[1], [])

    def test_recursion_needs_a_stated_depth(self):
        text = ci([("parse", 40, "static"), ("array", 24, "static")], [("parse", "array"), ("array", "parse")])
        graph, an = analysis(text)
        an.depth("parse")
        self.assertEqual(an.notes["cycles"], {"parse -> array -> parse"})
        graph, an = analysis(text, recursion=[{"function": "parse", "depth": 16, "reason": "nesting limit"}])
        self.assertEqual(an.depth("parse"), 16 * (40 + 24))
        self.assertFalse(an.notes["cycles"])

    def test_frame_of_unknown_size_is_reported(self):
        text = ci([("vla", 32, "dynamic"), ("ok", 8, "dynamic,bounded")], [("ok", "vla")])
        graph, an = analysis(text)
        an.depth("ok")
        self.assertEqual(an.notes["unbounded"], {"vla"})


class Load(unittest.TestCase):
    def test_only_the_linked_objects_of_a_current_source_count(self):
        with tempfile.TemporaryDirectory() as build:
            def put(path, text):
                os.makedirs(os.path.dirname(os.path.join(build, path)), exist_ok=True)
                with open(os.path.join(build, path), "w") as f:
                    f.write(text)

            def graph(source, frame):
                return (f'graph: {{ title: "{source}"\n'
                        f'node: {{ title: "work" label: "work\\n{source}:1:1\\n{frame} bytes (static)" }}\n}}\n')

            put("src/a.c", "")
            put("src/board.c", "")
            put("lib/CMakeFiles/core.dir/a.c.ci", graph("src/a.c", 16))  # in the image
            put("lib/CMakeFiles/core.dir/a.c.obj", "")
            put("qemu/CMakeFiles/test.dir/board.c.ci", graph("src/board.c", 900))  # a test image's own
            put("app/CMakeFiles/app.dir/gone.c.ci", graph("src/gone.c", 500))  # source removed
            put("app/CMakeFiles/app.dir/gone.c.obj", "")
            put("image.map", "Archive member included\n\nlib/libcore.a(a.c.obj)\n   x.obj (work)\n"
                             "LOAD app/CMakeFiles/app.dir/gone.c.obj\nLOAD lib/libcore.a\n")
            g = sb.load_graph(build, "c++filt", build, os.path.join(build, "image.map"))
            self.assertEqual(g.frames, {"work": 16})
            with self.assertRaises(sb.Failure):
                sb.load_graph(build, "c++filt", build)  # one function defined in two files


class Report(unittest.TestCase):
    def test_a_bound_above_its_stack_fails_and_the_margin_is_shown(self):
        notes = {"unknown": set(), "pointer": {}, "cycles": set(), "unbounded": set()}
        lines, failed = sb.render([("Fits", 900, 1000), ("Over", 1200, 1000)], notes)
        self.assertIn("  Fits                               900    1000     100", lines)
        self.assertEqual(failed, ["Over: bound 1200 exceeds its stack of 1000"])


class Names(unittest.TestCase):
    def test_titles_and_symbols_reduce_to_the_source_name(self):
        sb.demangle(["_ZN12_GLOBAL__N_116kelo_thread_bodyEPv", "_ZN2ff12dir_registerEPNS_6LookupE"], "c++filt")
        for title, name in [
            ("../../core/src/thread.cpp:_ZN12_GLOBAL__N_116kelo_thread_bodyEPv", "kelo_thread_body"),
            ("_ZN2ff12dir_registerEPNS_6LookupE", "ff::dir_register"),
            ("../deps/cjson/cJSON.c:print.constprop.0", "print"),
            ("storage_process_message", "storage_process_message"),
        ]:
            with self.subTest(title):
                self.assertEqual(sb.base_name(title), name)


if __name__ == "__main__":
    unittest.main()
