"""The formatting and suffix check: on a small tree of its own, then on this one."""

import os
import shutil
import tempfile
import unittest

import check_format

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)


class CheckFormat(unittest.TestCase):
    def test_flags_unformatted_files_and_foreign_suffixes(self):
        with tempfile.TemporaryDirectory() as root:
            shutil.copy(os.path.join(ROOT, ".clang-format"), root)
            write(root, "core/good.cpp", "int f(int a) {\n    return a + 1;\n}\n")
            write(root, "core/bad.h", "int  g( int a ){return a;}\n")
            write(root, "core/old.cc", "int h() { return 0; }\n")
            write(root, "build/host/generated.c", "int  x ;\n")  # build output is not checked
            own, foreign = check_format.sources(root)
            self.assertEqual(own, ["core/bad.h", "core/good.cpp"])
            self.assertEqual(foreign, ["core/old.cc"])
            self.assertEqual(check_format.unformatted(root, own, "clang-format"), ["core/bad.h"])

    def test_this_tree_is_formatted_with_one_suffix_per_language(self):
        own, foreign = check_format.sources(ROOT)
        self.assertEqual(foreign, [])
        self.assertEqual(check_format.unformatted(ROOT, own, "clang-format"), [])


if __name__ == "__main__":
    unittest.main()
