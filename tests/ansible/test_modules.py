# SPDX-License-Identifier: LGPL-2.1-or-later
"""The collection's modules against the tool's --json documents (fixtures/), without a device.

The tool is replaced at module.run_command: each test says which document each command line
gets, and every command line the module ran is kept, so a test can check what would have
reached a device.
"""

import atexit
import json
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.path.normpath(os.path.join(HERE, "..", "..", "ansible"))
FIXTURES = os.path.join(HERE, "fixtures")

# Python finds the collection's own imports under ansible_collections/NAMESPACE/NAME.
_collections_root = tempfile.mkdtemp(prefix="qmr-ansible-units-")
atexit.register(shutil.rmtree, _collections_root)
os.makedirs(os.path.join(_collections_root, "ansible_collections", "quolmar"))
os.symlink(COLLECTION, os.path.join(_collections_root, "ansible_collections", "quolmar", "labeler"))
sys.path.insert(0, _collections_root)

from ansible.module_utils.common.arg_spec import ArgumentSpecValidator  # noqa: E402
from ansible_collections.quolmar.labeler.plugins.filter import reports  # noqa: E402
from ansible_collections.quolmar.labeler.plugins.modules import labeler, labeler_info  # noqa: E402

TOOL = "/usr/bin/qmr-labeler"
NOT_INSTALLED = "qmr-labeler is not installed on this host"


def fixture(name):
    with open(os.path.join(FIXTURES, name)) as stream:
        return stream.read()


class Exited(Exception):
    def __init__(self, result):
        super().__init__(result)
        self.result = result


class Failed(Exception):
    def __init__(self, result):
        super().__init__(result.get("msg"))
        self.result = result


class FakeModule:
    """Enough of AnsibleModule for run_module(): parameters with their defaults, the tool."""

    def __init__(self, module, params, answers, check_mode=False, installed=True):
        validated = ArgumentSpecValidator(module.ARGUMENT_SPEC).validate(params)
        assert not validated.error_messages, validated.error_messages
        self.params = validated.validated_parameters
        self.check_mode = check_mode
        self.installed = installed
        self.answers = answers  # function: argv (after the executable) -> (rc, stdout, stderr)
        self.calls = []

    def get_bin_path(self, name):
        return "/usr/bin/" + name if self.installed else None

    def run_command(self, argv, check_rc=False, environ_update=None, expand_user_and_vars=True):
        assert isinstance(argv, list), "the tool must be run with an argument list"
        assert not expand_user_and_vars, "device strings must not be expanded"
        self.calls.append(dict(argv=argv, environment=environ_update))
        rc, out, err = self.answers(argv)
        return rc, out, err

    def exit_json(self, **result):
        raise Exited(result)

    def fail_json(self, **result):
        raise Failed(result)


def run(module, params, answers, **kwargs):
    fake = FakeModule(module, params, answers, **kwargs)
    try:
        module.run_module(fake)
    except Exited as done:
        return fake, done.result, None
    except Failed as failed:
        return fake, None, failed.result
    raise AssertionError("the module neither exited nor failed")


def listing(name, rc=0):
    def answers(argv):
        assert argv[-2:] == ["--list", "--json"], argv
        return rc, fixture(name), ""
    return answers


def by_port(listing_name, documents):
    """--list gets listing_name; a run on --port P gets documents[P] = (rc, fixture, stderr)."""
    def answers(argv):
        if "--list" in argv:
            return 0, fixture(listing_name), ""
        rc, name, err = documents[argv[argv.index("--port") + 1]]
        return rc, fixture(name), err
    return answers


def one_run(name, rc=0, err=""):
    def answers(argv):
        assert "--list" not in argv, argv
        return rc, fixture(name), err
    return answers


def tool_args(fake):
    return [call["argv"][1:] for call in fake.calls]


class LabelerInfoTest(unittest.TestCase):
    def test_listing_alone_opens_nothing(self):
        fake, result, failure = run(labeler_info, {}, listing("list_two_prt.json"))
        self.assertIsNone(failure)
        self.assertEqual(tool_args(fake), [["--list", "--json"]])
        self.assertFalse(result["changed"])
        self.assertEqual(result["listing"], json.loads(fixture("list_two_prt.json")))
        # In the listing's order.
        self.assertEqual([(d["port"], d["serial"], d["identity"]) for d in result["labelers"]],
                         [("1-2", "PRT-B", None), ("1-1", "PRT-A", None)])
        self.assertEqual(result["failures"], [])

    def test_identify_runs_once_per_device_by_port_and_kind(self):
        answers = by_port("list_two_prt.json", {"1-1": (0, "run_identify_prt_a.json", ""),
                                                "1-2": (0, "run_identify_prt_b.json", "")})
        fake, result, failure = run(labeler_info, {"identify": True}, answers)
        self.assertIsNone(failure)
        self.assertEqual(tool_args(fake), [
            ["--list", "--json"],
            ["--json", "--port", "1-2", "--vendor", "2aaf", "--device", "5562"],
            ["--json", "--port", "1-1", "--vendor", "2aaf", "--device", "5562"],
        ])
        self.assertEqual([d["identity"]["firmware"]["text"] for d in result["labelers"]],
                         ["1.0.17", "1.0.16"])
        self.assertEqual(result["runs"]["1-2"], json.loads(fixture("run_identify_prt_b.json")))
        self.assertFalse(result["changed"])

    def test_a_device_that_does_not_open_is_data_not_a_failed_task(self):
        answers = by_port("list_denied_and_other.json",
                          {"1-1": (1, "run_permission.json", "qmr-labeler: permission denied")})
        fake, result, failure = run(labeler_info, {"identify": True}, answers)
        self.assertIsNone(failure)
        # The product that is no labeler is listed but never run on.
        self.assertEqual(len(fake.calls), 2)
        self.assertEqual([d["kind"] for d in result["labelers"]], ["APS", "unknown"])
        self.assertEqual(len(result["failures"]), 1)
        self.assertEqual(result["failures"][0]["reason"], "permission")
        self.assertEqual(result["failures"][0]["port"], "1-1")
        self.assertIn("permission denied", result["failures"][0]["message"])
        self.assertEqual(result["labelers"][0]["failure"]["reason"], "permission")

    def test_without_identify_the_listing_tells_what_cannot_be_used(self):
        fake, result, failure = run(labeler_info, {}, listing("list_denied_and_other.json"))
        self.assertEqual([(f["port"], f["reason"]) for f in result["failures"]],
                         [("1-1", "permission")])

    def test_no_labeler_attached_is_an_empty_inventory(self):
        fake, result, failure = run(labeler_info, {"identify": True},
                                    listing("list_empty.json", rc=1))
        self.assertIsNone(failure)
        self.assertEqual((result["labelers"], result["failures"]), ([], []))

    def test_check_mode_gathers_the_same(self):
        answers = by_port("list_two_prt.json", {"1-1": (0, "run_identify_prt_a.json", ""),
                                                "1-2": (0, "run_identify_prt_b.json", "")})
        _, normal, _ = run(labeler_info, {"identify": True}, answers)
        _, checked, _ = run(labeler_info, {"identify": True}, answers, check_mode=True)
        self.assertEqual(normal, checked)

    def test_executable_prefix_and_environment_pass_through(self):
        params = {"executable": ["qmr-labeler-sim", "--labeler", "prt", "--", "/opt/qmr-labeler"],
                  "environment": {"TMPDIR": "/tmp"}}
        fake, result, failure = run(labeler_info, params, listing("list_two_prt.json"))
        self.assertIsNone(failure)
        self.assertEqual(fake.calls[0]["argv"], ["/usr/bin/qmr-labeler-sim", "--labeler", "prt",
                                                 "--", "/opt/qmr-labeler", "--list", "--json"])
        self.assertEqual(fake.calls[0]["environment"], {"TMPDIR": "/tmp"})


class ToolFaultsTest(unittest.TestCase):
    """The same faults for both modules: the tool missing, an unknown schema, no JSON."""

    CASES = [(labeler_info, {}), (labeler, {"serial": "PRT-B", "label": True})]

    def test_not_installed(self):
        for module, params in self.CASES:
            fake, result, failure = run(module, params, one_run("run_label.json"),
                                        installed=False)
            self.assertEqual(failure["msg"], "qmr-labeler is not installed on this host")
            self.assertEqual(fake.calls, [])

    def test_a_named_wrapper_that_is_missing_is_named(self):
        params = {"executable": ["qmr-labeler-sim", "--", "qmr-labeler"]}
        fake, result, failure = run(labeler_info, params, listing("list_two_prt.json"),
                                    installed=False)
        self.assertTrue(failure["msg"].startswith("qmr-labeler is not installed on this host"))
        self.assertIn("qmr-labeler-sim", failure["msg"])

    def test_unknown_schema_is_refused_not_guessed(self):
        for module, params in self.CASES:
            def answers(argv):
                return 0, fixture("run_schema_2.json"), ""
            fake, result, failure = run(module, dict(params, identify=True)
                                        if module is labeler_info else params, answers)
            self.assertIn("schema 2", failure["msg"])
            self.assertIn("schema 1", failure["msg"])

    def test_text_instead_of_json(self):
        for module, params in self.CASES:
            fake, result, failure = run(
                module, params,
                lambda argv: (0, "\nFound device at 2aaf:5562.\n", ""))
            self.assertIn("no JSON document", failure["msg"])
            self.assertEqual(failure["rc"], 0)


class LabelerTest(unittest.TestCase):
    def test_each_operation_becomes_its_tool_arguments_and_is_a_change(self):
        cases = [
            ({"label": True}, ["--label"], "run_label.json", 0),
            ({"calibrate_label_length": 2}, ["--calibrate_prt", "2"], "run_calibrate_prt.json", 0),
            ({"head_width": 80}, ["--head", "1"], "run_head_done.json", 0),
            ({"head_width": 56}, ["--head", "0"], "run_head_done.json", 0),
            ({"write": "1d 49 41"}, ["--write", "1d 49 41"], "run_write.json", 0),
            ({"reset": True}, ["--reset"], "run_reset.json", 255),
        ]
        for params, arguments, document, rc in cases:
            with self.subTest(params=params):
                fake, result, failure = run(labeler, dict(params, serial="PRT-B"),
                                            one_run(document, rc=rc))
                self.assertIsNone(failure)
                self.assertEqual(tool_args(fake), [["--json", "--serial", "PRT-B"] + arguments])
                self.assertTrue(result["changed"])
                self.assertEqual(result["document"], json.loads(fixture(document)))
                self.assertEqual(result["rc"], rc)

    def test_results_carry_what_the_tool_read(self):
        _, result, _ = run(labeler, {"serial": "PRT-B", "write": "1d 49 41"},
                           one_run("run_write.json"))
        self.assertEqual(result["operation"]["answer_hex"], "312e302e3137")
        self.assertEqual(result["identity"]["firmware"]["revision"], 17)
        self.assertEqual(result["device"]["port"], "1-2")
        _, result, _ = run(labeler, {"serial": "PRT-B", "head_width": 80},
                           one_run("run_head_done.json"))
        self.assertEqual(result["operation"]["width_read_mm"], 80)

    def test_identification_alone_changes_nothing(self):
        fake, result, failure = run(labeler, {"port": "1-2"}, one_run("run_identify_prt_b.json"))
        self.assertEqual(tool_args(fake), [["--json", "--port", "1-2"]])
        self.assertFalse(result["changed"])
        self.assertEqual(result["identity"]["serial_number"], "PRT-B")

    def test_selectors_and_kind(self):
        fake, _, _ = run(labeler, {"serial": "PRT-B", "port": "1-2", "kind": "PRT", "label": True},
                         one_run("run_label.json"))
        self.assertEqual(tool_args(fake), [["--json", "--serial", "PRT-B", "--port", "1-2",
                                            "--vendor", "2aaf", "--device", "5562", "--label"]])
        fake, _, _ = run(labeler, {"port": "1-1", "kind": "GeBE", "label": True},
                         one_run("run_label.json"))
        self.assertEqual(tool_args(fake)[0][3:7], ["--vendor", "19db", "--device", "4fdd"])

    def test_an_empty_selector_never_reaches_the_tool(self):
        for params in ({"serial": ""}, {"port": "", "serial": "A"}):
            with self.subTest(params=params):
                fake, result, failure = run(labeler, dict(params, label=True),
                                            one_run("run_label.json"))
                self.assertIn("must not be empty", failure["msg"])
                self.assertEqual(fake.calls, [])

    def test_device_strings_reach_the_tool_as_one_argument_each(self):
        serial = "$(touch /tmp/x); ~root `id` \"'"
        fake, _, _ = run(labeler, {"serial": serial}, one_run("run_not_found.json", rc=1))
        self.assertEqual(fake.calls[0]["argv"][2:4], ["--serial", serial])

    def test_refused_and_failed_operations_fail_the_task_with_the_tools_message(self):
        cases = [
            ({"head_width": 80}, "run_head_refused_aps.json",
             "Incorrect option for this device.", False),
            ({"head_width": 80}, "run_head_refused_firmware.json",
             "This option is not available over this firmware version.", False),
            ({"head_width": 80}, "run_head_failed.json",
             "Failed setting width to 80 mm. Current width is 56 mm.", True),
        ]
        for params, document, message, changed in cases:
            with self.subTest(document=document):
                _, result, failure = run(labeler, dict(params, serial="X"), one_run(document))
                self.assertIsNone(result)
                self.assertEqual(failure["msg"], message)
                self.assertEqual(failure["changed"], changed)
                self.assertEqual(failure["document"], json.loads(fixture(document)))

    def test_no_device_opened_fails_with_the_candidates(self):
        cases = [
            ("run_not_found.json", "not_found", "no labeler matches serial \"PRT-Z\"",
             ["1-1", "1-2"]),
            ("run_ambiguous.json", "ambiguous", "more than one labeler matches serial \"PRT-Z\"",
             ["1-1", "1-2"]),
            ("run_permission.json", "permission", "permission denied", ["1-1"]),
        ]
        for document, reason, text, ports in cases:
            with self.subTest(document=document):
                _, result, failure = run(labeler, {"serial": "PRT-Z", "label": True},
                                         one_run(document, rc=1, err="qmr-labeler: reason"))
                self.assertIsNone(result)
                self.assertEqual(failure["reason"], reason)
                self.assertIn(text, failure["msg"])
                self.assertEqual(sorted(c["port"] for c in failure["candidates"]), ports)
                self.assertEqual(failure["stderr_lines"], ["qmr-labeler: reason"])

    def test_check_mode_lists_and_sends_nothing(self):
        fake, result, failure = run(labeler, {"serial": "PRT-B", "head_width": 80},
                                    listing("list_two_prt.json"), check_mode=True)
        self.assertIsNone(failure)
        self.assertEqual(tool_args(fake), [["--list", "--json"]])
        self.assertTrue(result["changed"])
        self.assertEqual(result["device"]["port"], "1-2")
        self.assertEqual(result["would_send"], {
            "operation": "head",
            "command": [TOOL, "--json", "--serial", "PRT-B", "--head", "1"]})

    def test_check_mode_without_operation_is_no_change(self):
        _, result, _ = run(labeler, {"port": "1-1"}, listing("list_two_prt.json"),
                           check_mode=True)
        self.assertFalse(result["changed"])
        self.assertEqual(result["would_send"]["operation"], "none")

    def test_check_mode_choice_failures(self):
        cases = [
            ({"serial": "PRT-Z"}, "list_two_prt.json", "not_found", ["1-1", "1-2"]),
            ({"serial": "PRT-S"}, "list_shared_serial.json", "ambiguous", ["1-1", "1-2"]),
            ({"serial": "PRT-A", "port": "1-2"}, "list_two_prt.json", "not_found",
             ["1-1", "1-2"]),
            ({"port": "1-1", "kind": "APS"}, "list_two_prt.json", "not_found", ["1-1", "1-2"]),
            ({"serial": "PRT-A"}, "list_empty.json", "not_found", []),
        ]
        for params, listed, reason, ports in cases:
            with self.subTest(params=params, listing=listed):
                fake, result, failure = run(labeler, dict(params, label=True), listing(listed),
                                            check_mode=True)
                self.assertIsNone(result)
                self.assertEqual(failure["reason"], reason)
                self.assertEqual(sorted(c["port"] for c in failure["candidates"]), ports)
                self.assertEqual(len(fake.calls), 1)

    def test_check_mode_leaves_out_what_the_search_would_not_reach(self):
        # The tool's search tries APS, then PRT: another product of their vendors at the
        # chosen port is no candidate, with or without a kind.
        for params in ({"port": "1-2"}, {"port": "1-2", "kind": "PRT"}):
            with self.subTest(params=params):
                _, result, failure = run(labeler, params, listing("list_denied_and_other.json"),
                                         check_mode=True)
                self.assertEqual(failure["reason"], "not_found")

    def test_check_mode_foresees_a_labeler_the_listing_shows_unusable(self):
        _, result, failure = run(labeler, {"port": "1-1", "label": True},
                                 listing("list_denied_and_other.json"), check_mode=True)
        self.assertIsNone(result)
        self.assertEqual(failure["reason"], "permission")
        self.assertEqual(failure["device"]["serial"], "EMU0001")
        self.assertIn("access denied", failure["msg"])


class FixturesTest(unittest.TestCase):
    def test_every_document_fits_the_tools_schema(self):
        import jsonschema  # Debian's python3-jsonschema
        with open(os.path.join(COLLECTION, "..", "doc", "qmr-labeler.schema.json")) as stream:
            schema = json.load(stream)
        names = sorted(n for n in os.listdir(FIXTURES) if n.endswith(".json"))
        self.assertGreater(len(names), 10)
        for name in names:
            with self.subTest(fixture=name):
                document = json.loads(fixture(name))
                if name == "run_schema_2.json":
                    with self.assertRaises(jsonschema.ValidationError):
                        jsonschema.validate(document, schema)
                else:
                    jsonschema.validate(document, schema)


class ReportFiltersTest(unittest.TestCase):
    def test_fleet_report(self):
        answers = by_port("list_denied_and_other.json",
                          {"1-1": (1, "run_permission.json", "")})
        _, denied, _ = run(labeler_info, {"identify": True}, answers)
        answers = by_port("list_two_prt.json", {"1-1": (0, "run_identify_prt_a.json", ""),
                                                "1-2": (0, "run_identify_prt_b.json", "")})
        _, two, _ = run(labeler_info, {"identify": True}, answers)
        # Port 1-10 comes after 1-2, as the kernel counts.
        two["labelers"][0]["port"] = "1-10"
        hostvars = {"b": {"qmr_labelers": two}, "a": {"qmr_labelers": denied},
                    "c": {"qmr_labelers": {"failed": True, "msg": NOT_INSTALLED}}, "d": {}}
        report = reports.fleet_report(hostvars, ["a", "b", "c", "d"], "qmr_labelers")
        self.assertEqual(report["labelers"], [
            {"host": "b", "kind": "PRT", "port": "1-1", "serial": "PRT-A", "firmware": "1.0.16"},
            {"host": "b", "kind": "PRT", "port": "1-10", "serial": "PRT-B", "firmware": "1.0.17"},
        ])
        self.assertEqual([(u["host"], u["port"], u["reason"]) for u in report["unusable"]],
                         [("a", "1-1", "permission")])
        self.assertEqual(report["failed_hosts"], [
            {"host": "c", "message": NOT_INSTALLED}, {"host": "d", "message": "not inventoried"}])

    def test_head_width_report(self):
        listed = json.loads(fixture("run_identify_prt_b.json"))
        item = dict(port="1-2", serial="PRT-B", identity=listed["identity"])
        _, done, _ = run(labeler, {"port": "1-2", "head_width": 80},
                         one_run("run_head_done.json"))
        _, _, failed = run(labeler, {"port": "1-2", "head_width": 80},
                           one_run("run_head_failed.json"))
        hostvars = {"a": {"qmr_set": {"results": [dict(done, item=item)]}},
                    "b": {"qmr_set": {"results": [dict(failed, item=item, failed=True)]}},
                    "c": {}}
        rows = reports.head_width_report(hostvars, ["a", "b", "c"], "qmr_set")
        self.assertEqual([(r["host"], r["changed"], r["failed"], r["outcome"], r["width_read_mm"])
                          for r in rows],
                         [("a", True, False, "done", 80), ("b", True, True, "failed", 56)])
        self.assertEqual(rows[1]["message"],
                         "Failed setting width to 80 mm. Current width is 56 mm.")
        self.assertEqual(rows[0]["firmware"], "1.0.17")


class ArgumentSpecTest(unittest.TestCase):
    """Values out of range never reach the tool: AnsibleModule stops on these errors."""

    def validate(self, params):
        validator = ArgumentSpecValidator(labeler.ARGUMENT_SPEC,
                                          mutually_exclusive=labeler.MUTUALLY_EXCLUSIVE,
                                          required_one_of=labeler.REQUIRED_ONE_OF)
        return " ".join(validator.validate(params).error_messages)

    def test_rejected(self):
        cases = [
            ({"serial": "A", "head_width": 70}, "head_width"),
            ({"serial": "A", "calibrate_label_length": 9}, "calibrate_label_length"),
            ({"serial": "A", "calibrate_label_length": 0}, "calibrate_label_length"),
            ({"serial": "A", "write": "zz"}, "write"),
            ({"serial": "A", "write": "1d  49"}, "write"),
            ({"serial": "A", "write": "1d 49 "}, "write"),
            ({"serial": "A", "write": "1d4941"}, "write"),
            ({"serial": "A", "write": ""}, "write"),
            ({"serial": "A", "kind": "XYZ"}, "kind"),
            ({"serial": "A", "label": True, "reset": True}, "mutually exclusive"),
            ({"label": True}, "serial, port"),
        ]
        for params, word in cases:
            with self.subTest(params=params):
                self.assertIn(word, self.validate(params))

    def test_accepted(self):
        for params in [{"serial": "A", "write": "1d 49 41"}, {"port": "1-1", "write": "0x1B 40"},
                       {"serial": "A", "head_width": 56}, {"port": "1-1.2", "reset": True},
                       {"serial": "A", "calibrate_label_length": 4}]:
            with self.subTest(params=params):
                self.assertEqual(self.validate(params), "")


if __name__ == "__main__":
    unittest.main()
