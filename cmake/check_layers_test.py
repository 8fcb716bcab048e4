"""The include-direction check: on a small tree of its own, then on this one."""

import os
import tempfile
import unittest

import check_layers


def write(root, path, text=""):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)


class CheckLayers(unittest.TestCase):
    def test_flags_only_includes_that_point_up(self):
        with tempfile.TemporaryDirectory() as root:
            write(root, "targets/device/hal/include/kelo_hal.h", '#include "kelo/log.h"\n')
            write(root, "core/include/kelo/log.h", "#include <stdint.h>\n")
            write(root, "core/src/log.cpp", '#include "kelo/log.h"\n#include "local.h"\n')
            write(root, "core/src/local.h")
            write(root, "core/src/crash.cpp", '#include <stdio.h>\n\n#include "kelo_hal.h"\n')
            write(root, "core/src/crash_test.cpp", '#include "kelo_hal.h"\n')  # tests may reach up
            write(root, "core/testing/board.cpp", '#include "kelo_hal.h"\n')
            write(root, "services/storage/storage.cpp", '#include "update_task.h"\n')
            write(root, "updater/worker/update_task.h", '#include "storage.h"\n')
            write(root, "services/storage/include/storage.h")
            write(root, "toolbox/stream/stream.cpp", '#include "storage.h"\n#include "gui.h"\n')
            write(root, "services/gui/gui.h")
            write(root, "sim/models/sdmmc/sdmmc.cpp", '#include "kelo_hal.h"\n')
            self.assertEqual(check_layers.violations(root), [
                "core/src/crash.cpp:3: core includes kelo_hal.h of the hardware layer",
                "services/storage/storage.cpp:1: storage service includes update_task.h of the updater",
                "sim/models/sdmmc/sdmmc.cpp:1: simulated board includes kelo_hal.h of the hardware layer",
                "toolbox/stream/stream.cpp:2: toolbox includes gui.h of the services",
            ])

    def test_this_tree_keeps_the_order(self):
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        self.assertEqual(check_layers.violations(root), [])


if __name__ == "__main__":
    unittest.main()
