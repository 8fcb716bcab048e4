"""Bounds over small call graphs in the compiler's .ci format."""

import unittest

import stack_bound as sb


def ci(nodes, edges):
    lines = ['graph: { title: "t.c"']
    for name, size, kind in nodes:
        lines.append(f'node: {{ title: "{name}" label: "{name}\\nt.c:1:1\\n{size} bytes ({kind})" }}')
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
