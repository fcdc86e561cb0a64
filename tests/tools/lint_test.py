"""The include rule of the lint: an image's folder -> libraries/ -> foundation/ -> interfaces/."""

import importlib.machinery
import importlib.util
import pathlib
import unittest

TOOL = pathlib.Path(__file__).resolve().parents[2] / "tools" / "lint"


def load_lint():
    loader = importlib.machinery.SourceFileLoader("lint", str(TOOL))
    spec = importlib.util.spec_from_loader("lint", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


class IncludeRule(unittest.TestCase):
    def test_includes_point_one_way(self):
        lint = load_lint()
        cases = [
            ("boot-manager/bds/bds_entry.cpp", "shell/shell_protocol.h", True),  # interfaces/shell/
            ("boot-manager/bds/bds_entry.cpp", "shell/core/shell_core.h", False),  # the shell's own folder
            ("boot-manager/bds/bds_entry.cpp", "libraries/fw-cfg/fw_cfg.h", True),
            ("boot-manager/bds/bds_entry.cpp", "firmware-core/dxe/dxe_core.h", False),
            ("boot-manager/bds/bds_entry.cpp", "network/ipv4/route_table.h", False),
            ("shell/commands/debug/profile/debug1_profile.cpp", "shell/commands/driver-net/bcfg/bcfg.h", True),
            ("foundation/memory/pool.cpp", "libraries/fw-cfg/fw_cfg.h", False),
            ("libraries/fw-cfg/fw_cfg.cpp", "firmware-core/dxe/dxe_core.h", False),
            ("firmware-core/tables/tables.cpp", "boot-manager/bds/bds.h", False),
            ("interfaces/uefi/network/ip4.h", "uefi/base.h", True),
            ("interfaces/uefi/network/ip4.h", "foundation/memory/pool.h", False),
            ("settings-forms/host_settings.cpp", "tolv/pcd_tokens.h", True),  # generated into the build
        ]
        for source, target, expected in cases:
            with self.subTest(source=source, target=target):
                self.assertEqual(lint.allowed(pathlib.Path(source), target), expected)


if __name__ == "__main__":
    unittest.main()
