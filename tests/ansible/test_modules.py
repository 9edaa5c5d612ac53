# SPDX-License-Identifier: LGPL-2.1-or-later
"""The collection's modules against the tool's --json documents (fixtures/), without a device.

The tool's process is replaced (labeler_tool.spawn): each test says which document each
command line gets, and every command line the module ran is kept, so a test can check what
would have reached a device.
"""

import atexit
import json
import os
import shutil
import sys
import tempfile
import threading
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
from ansible_collections.quolmar.labeler.plugins.module_utils import labeler_tool  # noqa: E402
from ansible_collections.quolmar.labeler.plugins.modules import labeler, labeler_info  # noqa: E402

TOOL = "/usr/bin/qmr-labeler"
NOT_INSTALLED = "qmr-labeler is not installed on this host"
VERSION_LINE = "Quolmar labeler tools. Version 0.0.8.\n\n"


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
        self.warnings = []

    def get_bin_path(self, name):
        return "/usr/bin/" + name if self.installed else None

    def spawn(self, argv, environment):
        """Stands in for the tool's process: the module's only way to run it."""
        assert isinstance(argv, list), "the tool must be run with an argument list"
        self.calls.append(dict(argv=argv, environment=environment))
        if argv[-1] == "--version":
            return 0, VERSION_LINE, ""
        return self.answers(argv)

    def warn(self, text):
        self.warnings.append(text)

    def exit_json(self, **result):
        raise Exited(result)

    def fail_json(self, **result):
        raise Failed(result)


def run(module, params, answers, **kwargs):
    fake = FakeModule(module, params, answers, **kwargs)
    real_spawn = labeler_tool.spawn
    labeler_tool.spawn = fake.spawn
    try:
        module.run_module(fake)
    except Exited as done:
        return fake, done.result, None
    except Failed as failed:
        return fake, None, dict(failed.result, failed=True)
    finally:
        labeler_tool.spawn = real_spawn
    raise AssertionError("the module neither exited nor failed")


def listing(name, rc=0):
    def answers(argv):
        assert "--list" in argv, argv
        return rc, fixture(name), ""
    return answers


def by_port(listed, documents):
    """--list gets the fixture named listed (or listed itself, a document); a run on --port P
    gets documents[P] = (rc, fixture, stderr)."""
    def answers(argv):
        if "--list" in argv:
            return 0, listed if listed.startswith("{") else fixture(listed), ""
        rc, name, err = documents[argv[argv.index("--port") + 1]]
        return rc, fixture(name) if name else "", err
    return answers


def in_turn(*documents):
    """Each run gets the next of (rc, fixture, stderr)."""
    left = list(documents)

    def answers(argv):
        rc, name, err = left.pop(0)
        return rc, fixture(name) if name else "", err
    return answers


def one_run(name, rc=0, err=""):
    def answers(argv):
        assert "--list" not in argv, argv
        return rc, fixture(name), err
    return answers


def tool_args(fake):
    """The tool's arguments of each run but the version question."""
    return [call["argv"][1:] for call in fake.calls if call["argv"][-1] != "--version"]


def held_listing(*held):
    """list_two_prt.json with its printers (in its order) held as given: None, a kernel driver's
    name, or "usbfs" for another program's claim."""
    document = json.loads(fixture("list_two_prt.json"))
    for device, holder in zip(document["devices"], held):
        device.update(driver=holder, in_use=holder == "usbfs")
    return json.dumps(document)


IDENTIFIED = {"1-1": (0, "run_identify_prt_a.json", ""), "1-2": (0, "run_identify_prt_b.json", "")}


class LabelerInfoTest(unittest.TestCase):
    def test_listing_alone_opens_nothing(self):
        fake, result, failure = run(labeler_info, {}, listing("list_two_prt.json"))
        self.assertIsNone(failure)
        self.assertEqual(tool_args(fake), [["--list", "--json"]])
        self.assertFalse(result["changed"])
        self.assertFalse(result["failed"])
        self.assertEqual(result["listing"], json.loads(fixture("list_two_prt.json")))
        # In the listing's order.
        self.assertEqual([(d["port"], d["serial"], d["identity"]) for d in result["labelers"]],
                         [("1-2", "PRT-B", None), ("1-1", "PRT-A", None)])
        self.assertEqual(result["failures"], [])

    def test_identify_runs_once_per_device_by_port_and_kind(self):
        fake, result, failure = run(labeler_info, {"identify": True},
                                    by_port("list_two_prt.json", IDENTIFIED))
        self.assertIsNone(failure)
        self.assertEqual(tool_args(fake)[0], ["--list", "--json"])
        self.assertEqual(sorted(tool_args(fake)[1:]), [
            ["--json", "--port", "1-1", "--vendor", "2aaf", "--device", "5562"],
            ["--json", "--port", "1-2", "--vendor", "2aaf", "--device", "5562"],
        ])
        self.assertEqual([d["identity"]["firmware"]["text"] for d in result["labelers"]],
                         ["1.0.17", "1.0.16"])
        self.assertEqual(result["runs"]["1-2"], json.loads(fixture("run_identify_prt_b.json")))
        self.assertFalse(result["changed"])

    def test_a_hosts_labelers_are_identified_at_the_same_time(self):
        # Each identification waits until the other has started: one after the other, the
        # first would wait alone and the barrier would break.
        both_running = threading.Barrier(2, timeout=60)
        answer = by_port("list_two_prt.json", IDENTIFIED)

        def answers(argv):
            if "--list" not in argv:
                both_running.wait()
            return answer(argv)
        _, result, failure = run(labeler_info, {"identify": True}, answers)
        self.assertIsNone(failure)
        self.assertEqual([d["identity"]["firmware"]["text"] for d in result["labelers"]],
                         ["1.0.17", "1.0.16"])

    def test_one_labelers_failure_is_its_own_data(self):
        cases = [
            ((1, "run_permission.json", "qmr-labeler: permission denied"), "permission",
             "permission denied"),
            ((1, None, "qmr-labeler: cannot open the USB bus"), "other",
             "qmr-labeler: cannot open the USB bus"),
            ((0, None, ""), "other", "printed no JSON document"),
        ]
        for run_1_2, reason, message in cases:
            with self.subTest(reason=reason, message=message):
                answers = by_port("list_two_prt.json", dict(IDENTIFIED, **{"1-2": run_1_2}))
                _, result, failure = run(labeler_info, {"identify": True}, answers)
                self.assertIsNone(failure)
                self.assertEqual([(f["port"], f["reason"]) for f in result["failures"]],
                                 [("1-2", reason)])
                self.assertIn(message, result["failures"][0]["message"])
                self.assertEqual(result["labelers"][1]["identity"]["firmware"]["text"],
                                 "1.0.16")

    def test_a_product_that_is_no_labeler_is_listed_but_never_run_on(self):
        answers = by_port("list_denied_and_other.json",
                          {"1-1": (1, "run_permission.json", "qmr-labeler: permission denied")})
        fake, result, failure = run(labeler_info, {"identify": True}, answers)
        self.assertEqual([a[:3] for a in tool_args(fake)],
                         [["--list", "--json"], ["--json", "--port", "1-1"]])
        self.assertEqual([d["kind"] for d in result["labelers"]], ["APS", "unknown"])
        self.assertEqual(result["labelers"][0]["failure"]["reason"], "permission")

    def test_labelers_a_driver_or_program_holds_are_left_alone_unless_forced(self):
        cases = [
            # held (in the listing's order: 1-2, 1-1), identify, check mode: the ports
            # identified, each labeler's not_identified, changed
            (("usblp", "usbfs"), True, False, [], ["driver usblp bound", "in use"], False),
            (("usblp", "usbfs"), "yes", False, [], ["driver usblp bound", "in use"], False),
            ((None, "usblp"), True, False, ["1-2"], [None, "driver usblp bound"], False),
            (("usblp", "usbfs"), "force", False, ["1-1", "1-2"], [None, None], True),
            (("usbfs", None), "force", False, ["1-1", "1-2"], [None, None], False),
            (("usblp", "usbfs"), "force", True, [], ["driver usblp bound", "in use"], False),
        ]
        for held, identify, check_mode, ports, why, changed in cases:
            with self.subTest(held=held, identify=identify, check_mode=check_mode):
                fake, result, failure = run(labeler_info, {"identify": identify},
                                            by_port(held_listing(*held), IDENTIFIED),
                                            check_mode=check_mode)
                self.assertIsNone(failure)
                self.assertEqual(sorted(a[2] for a in tool_args(fake)[1:]), ports)
                self.assertEqual([d["not_identified"] for d in result["labelers"]], why)
                self.assertEqual(result["failures"], [])
                self.assertEqual(result["changed"], changed)

    def test_identify_is_true_false_or_force(self):
        for value, taken in [(True, True), ("no", False), ("force", "force"),
                             ("FORCE", "force"), (0, False)]:
            with self.subTest(value=value):
                validated = ArgumentSpecValidator(labeler_info.ARGUMENT_SPEC).validate(
                    {"identify": value})
                self.assertEqual(validated.error_messages, [])
                self.assertEqual(validated.validated_parameters["identify"], taken)
        for value in ("maybe", "", [True]):
            with self.subTest(value=value):
                validated = ArgumentSpecValidator(labeler_info.ARGUMENT_SPEC).validate(
                    {"identify": value})
                self.assertIn("identify", " ".join(validated.error_messages))

    def test_without_identify_the_listing_tells_what_cannot_be_used(self):
        fake, result, failure = run(labeler_info, {}, listing("list_denied_and_other.json"))
        self.assertEqual([(f["port"], f["reason"]) for f in result["failures"]],
                         [("1-1", "permission")])

    def test_no_labeler_attached_is_an_empty_inventory(self):
        fake, result, failure = run(labeler_info, {"identify": True},
                                    listing("list_empty.json", rc=1))
        self.assertIsNone(failure)
        self.assertEqual((result["labelers"], result["failures"]), ([], []))

    def test_each_host_says_when_and_with_what_it_was_inventoried(self):
        _, result, _ = run(labeler_info, {}, listing("list_two_prt.json"))
        self.assertEqual(result["tool_version"], "0.0.8")
        self.assertEqual(result["collection_version"], labeler_tool.COLLECTION_VERSION)
        self.assertRegex(result["inventoried_at"], r"\A\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\Z")
        with open(os.path.join(COLLECTION, "galaxy.yml")) as stream:
            self.assertIn("\nversion: %s\n" % labeler_tool.COLLECTION_VERSION, stream.read())

    def test_check_mode_gathers_the_same(self):
        answers = by_port("list_two_prt.json", IDENTIFIED)
        _, normal, _ = run(labeler_info, {"identify": True}, answers)
        _, checked, _ = run(labeler_info, {"identify": True}, answers, check_mode=True)
        for result in (normal, checked):
            del result["inventoried_at"]
        self.assertEqual(normal, checked)

    def test_executable_prefix_and_environment_pass_through(self):
        params = {"executable": ["qmr-labeler-sim", "--labeler", "prt", "--", "/opt/qmr-labeler"],
                  "environment": {"TMPDIR": "/tmp", "LEVEL": 3}}
        fake, result, failure = run(labeler_info, params, listing("list_two_prt.json"))
        self.assertIsNone(failure)
        self.assertEqual(fake.calls[-1]["argv"], ["/usr/bin/qmr-labeler-sim", "--labeler", "prt",
                                                  "--", "/opt/qmr-labeler", "--list", "--json"])
        environment = fake.calls[-1]["environment"]
        self.assertEqual((environment["TMPDIR"], environment["LEVEL"]), ("/tmp", "3"))
        self.assertEqual(environment.get("PATH"), os.environ.get("PATH"))


class ToolFaultsTest(unittest.TestCase):
    """The same faults for both modules: the tool missing, an unknown schema, no JSON."""

    CASES = [(labeler_info, {"identify": True}), (labeler, {"serial": "PRT-B", "label": True})]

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
            fake, result, failure = run(module, params,
                                        lambda argv: (0, fixture("run_schema_2.json"), ""))
            self.assertIn("schema 2", failure["msg"])
            self.assertIn("schema 1", failure["msg"])

    def test_a_tool_that_ends_before_its_document_gives_its_own_reason(self):
        cases = [
            # stdout, stderr, rc: the task's message
            ("", "\nqmr-labeler: Cannot use \"1-2;x\" for --port: a USB port path is "
             "BUS-PORT[.PORT...] in decimal, e.g. 1-1.2\nTry <qmr-labeler --help> to get more "
             "info.\n\n", 1,
             "qmr-labeler: Cannot use \"1-2;x\" for --port: a USB port path is "
             "BUS-PORT[.PORT...] in decimal, e.g. 1-1.2"),
            ("", "qmr-labeler-sim: cannot read --labeler prt,bogus\n", 2,
             "qmr-labeler-sim: cannot read --labeler prt,bogus"),
            ("\nFound device at 2aaf:5562.\n", "", 0, "printed no JSON document and no reason"),
        ]
        for module, params in self.CASES:
            for out, err, rc, message in cases:
                with self.subTest(module=module.__name__, message=message):
                    fake, result, failure = run(module, params, lambda argv: (rc, out, err))
                    self.assertTrue(failure["failed"])
                    self.assertIn(message, failure["msg"])
                    self.assertEqual(failure["rc"], rc)
                    self.assertEqual(failure["stderr"], err)


def head_read(width, firmware="1.0.17"):
    """A --read_head document of PRT-B: the width it read (56, 80 or None), or a refusal."""
    document = json.loads(fixture("run_head_read.json"))
    document["identity"]["firmware"]["text"] = firmware
    document["identity"]["firmware"]["revision"] = int(firmware.split(".")[-1])
    operation = document["operation"]
    if int(firmware.split(".")[-1]) < 17:
        operation.update(outcome="refused", reason="firmware", width_read_mm=None,
                         message="The head width cannot be read on this firmware version.")
    elif width is None:
        operation.update(outcome="failed", width_read_mm=None,
                         message="Current width is unknown.")
    else:
        operation.update(width_read_mm=width, message="Current width is %d mm." % width)
    return json.dumps(document)


def documents_in_turn(*runs):
    """Each run gets the next (rc, document text, stderr)."""
    left = list(runs)
    return lambda argv: left.pop(0)


class LabelerTest(unittest.TestCase):
    def test_each_operation_becomes_its_tool_arguments_and_is_a_change(self):
        cases = [
            ({"label": True}, ["--label"], "run_label.json", 0),
            ({"calibrate_label_length": 2}, ["--calibrate_prt", "2"], "run_calibrate_prt.json", 0),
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
                # Set by the module's rule: Ansible would take rc 255 for a failure.
                self.assertIs(result["failed"], False)
                self.assertEqual(result["document"], json.loads(fixture(document)))
                self.assertEqual(result["rc"], rc)

    def test_results_carry_what_the_tool_read(self):
        _, result, _ = run(labeler, {"serial": "PRT-B", "write": "1d 49 41"},
                           one_run("run_write.json"))
        self.assertEqual(result["operation"]["answer_hex"], "312e302e3137")
        self.assertEqual(result["identity"]["firmware"]["revision"], 17)
        self.assertEqual(result["firmware"], "1.0.17")
        self.assertEqual(result["device"]["port"], "1-2")

    def test_identification_alone_changes_nothing(self):
        fake, result, failure = run(labeler, {"port": "1-2"}, one_run("run_identify_prt_b.json"))
        self.assertEqual(tool_args(fake), [["--json", "--port", "1-2"]])
        self.assertFalse(result["changed"])
        self.assertIs(result["failed"], False)
        self.assertEqual(result["identity"]["serial_number"], "PRT-B")

    def test_selectors_and_kind(self):
        fake, _, _ = run(labeler, {"serial": "PRT-B", "port": "1-2", "kind": "PRT", "label": True},
                         one_run("run_label.json"))
        self.assertEqual(tool_args(fake), [["--json", "--serial", "PRT-B", "--port", "1-2",
                                            "--vendor", "2aaf", "--device", "5562", "--label"]])
        fake, _, _ = run(labeler, {"port": "1-1", "kind": "GeBE", "label": True},
                         one_run("run_label.json"))
        self.assertEqual(tool_args(fake)[0][3:7], ["--vendor", "19db", "--device", "4fdd"])

    def test_device_strings_reach_the_tool_as_one_argument_each(self):
        serial = "$(touch /tmp/x); ~root `id` \"'"
        fake, _, _ = run(labeler, {"serial": serial}, one_run("run_not_found.json", rc=1))
        self.assertEqual(fake.calls[0]["argv"][2:4], ["--serial", serial])

    def test_a_refusal_says_why_and_where(self):
        fake, result, failure = run(labeler, {"port": "1-1", "calibrate_label_length": 2},
                                    one_run("run_calibrate_prt_refused_aps.json"))
        self.assertIsNone(result)
        self.assertEqual(failure["reason"], "kind")
        self.assertEqual(failure["msg"], "APS at port 1-1 (serial \"APS0001\"): Incorrect "
                         "option for this device. (firmware 1.36)")
        self.assertEqual((failure["device"]["port"], failure["device"]["serial"],
                          failure["firmware"]), ("1-1", "APS0001", "1.36"))
        self.assertFalse(failure["changed"])
        self.assertEqual(failure["document"],
                         json.loads(fixture("run_calibrate_prt_refused_aps.json")))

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
                self.assertFalse(failure["changed"])
                self.assertEqual(sorted(c["port"] for c in failure["candidates"]), ports)
                self.assertEqual(failure["stderr_lines"], ["qmr-labeler: reason"])


class HeadWidthTest(unittest.TestCase):
    """head_width reads first and sets only what differs, on the labeler the read found."""

    READ = ["--json", "--serial", "PRT-B", "--read_head"]
    SET_80 = ["--json", "--serial", "PRT-B", "--port", "1-2", "--head", "1"]

    def test_read_then_set_only_when_needed(self):
        done_80 = fixture("run_head_done.json")
        done_unverified = fixture("run_head_done_unverified.json")
        refused = fixture("run_head_refused_firmware.json")
        cases = [
            # what the read and the set answer: the runs, changed, failed, reason, the diff
            ("holds 80", [head_read(80)], [self.READ], False, False, None, (80, 80)),
            ("holds 56", [head_read(56), done_80], [self.READ, self.SET_80], True, False, None,
             (56, 80)),
            ("unknown", [head_read(None), done_80], [self.READ, self.SET_80], True, False, None,
             (None, 80)),
            ("revision 16", [head_read(None, "1.0.16"), done_unverified],
             [self.READ, self.SET_80], True, False, None, (None, 80)),
            ("revision 15", [head_read(None, "1.0.15"), refused], [self.READ, self.SET_80],
             False, True, "firmware", None),
            ("kept 56", [head_read(56), fixture("run_head_failed.json")],
             [self.READ, self.SET_80], True, True, "failed", (56, 56)),
        ]
        for name, documents, runs, changed, failed, reason, diff in cases:
            with self.subTest(name):
                fake, result, failure = run(
                    labeler, {"serial": "PRT-B", "head_width": 80},
                    documents_in_turn(*[(0, d, "") for d in documents]))
                outcome = failure or result
                self.assertEqual(tool_args(fake), runs)
                self.assertEqual(outcome["changed"], changed)
                self.assertEqual(outcome["failed"], failed)
                self.assertEqual(outcome.get("reason"), reason)
                if diff is not None:
                    self.assertEqual(outcome["diff"], {"before": {"head_width": diff[0]},
                                                       "after": {"head_width": diff[1]}})

    def test_a_labeler_the_width_does_not_fit_is_only_read(self):
        fake, result, failure = run(labeler, {"serial": "X", "head_width": 80},
                                    one_run("run_head_read_refused_aps.json"))
        self.assertEqual(len(fake.calls), 1)
        self.assertEqual(failure["reason"], "kind")
        self.assertFalse(failure["changed"])

    def test_no_labeler_chosen_is_only_read(self):
        fake, result, failure = run(labeler, {"serial": "PRT-Z", "head_width": 56},
                                    one_run("run_not_found.json", rc=1))
        self.assertEqual(len(fake.calls), 1)
        self.assertEqual(failure["reason"], "not_found")


def chosen_listing(name, **changes):
    """A --list document with selectors, its chosen device's entry changed as given."""
    document = json.loads(fixture(name))
    for device in document["devices"]:
        if device["port"] == document["chosen"]["port"]:
            device.update(changes)
    return json.dumps(document)


class CheckModeTest(unittest.TestCase):
    """Check mode predicts the real run's verdict from the tool's own choice, and identifies
    only for a firmware gate, only where that takes nothing from anyone."""

    def test_what_is_sent_and_the_prediction(self):
        identify_b = ["--json", "--port", "1-2", "--vendor", "2aaf", "--device", "5562",
                      "--serial", "PRT-B"]
        listed_b = ["--list", "--json", "--serial", "PRT-B"]
        prt_b = fixture("list_chosen_prt_b.json")
        old_b = json.loads(fixture("run_identify_prt_b.json"))
        old_b["identity"]["firmware"].update(revision=15, text="1.0.15")
        cases = [
            # parameters, the runs' documents: the runs, changed, the verdict and reason
            ({"label": True}, [prt_b], [listed_b], True, "done", None),
            ({}, [prt_b], [listed_b], False, "done", None),
            ({"reset": True}, [prt_b], [listed_b], True, "done", None),
            ({"head_width": 56}, [prt_b, fixture("run_identify_prt_b.json")],
             [listed_b, identify_b], True, "done", None),
            ({"head_width": 56}, [prt_b, fixture("run_identify_prt_a.json")],
             [listed_b, identify_b], True, "done", None),
            ({"head_width": 56}, [prt_b, json.dumps(old_b)], [listed_b, identify_b], False,
             "refused", "firmware"),
            ({"head_width": 56}, [chosen_listing("list_chosen_prt_b.json", driver="usblp")],
             [listed_b], True, "unknown", "driver_bound"),
            ({"head_width": 56}, [chosen_listing("list_chosen_prt_b.json", driver="usbfs",
                                                 in_use=True)],
             [listed_b], False, None, "busy"),
            ({"calibrate_label_length": 3}, [prt_b], [listed_b], True, "done", None),
        ]
        for params, documents, runs, changed, verdict, reason in cases:
            with self.subTest(params=params, runs=len(documents), reason=reason):
                fake, result, failure = run(
                    labeler, dict(params, serial="PRT-B"),
                    documents_in_turn(*[(0, d, "") for d in documents]), check_mode=True)
                outcome = failure or result
                self.assertEqual(tool_args(fake), runs)
                self.assertEqual(outcome["changed"], changed)
                self.assertEqual(outcome["failed"], verdict not in ("done", "unknown"))
                self.assertEqual(outcome.get("reason"), reason)
                if verdict is not None:
                    self.assertEqual(outcome["prediction"]["verdict"], verdict)
                self.assertIsNone(outcome["document"])
                self.assertEqual(outcome["device"]["port"], "1-2")
                self.assertEqual(fake.warnings != [], verdict == "unknown")

    def test_would_send(self):
        _, result, _ = run(labeler, {"serial": "PRT-B", "label": True},
                           listing("list_chosen_prt_b.json"), check_mode=True)
        self.assertEqual(result["would_send"], {
            "operation": "label", "command": [TOOL, "--json", "--serial", "PRT-B", "--label"]})

    def test_an_operation_for_another_kind_is_refused_from_the_listing(self):
        for params in ({"head_width": 80}, {"calibrate_label_length": 1}):
            with self.subTest(params=params):
                fake, result, failure = run(labeler, dict(params, port="1-1"),
                                            listing("list_chosen_aps.json"), check_mode=True)
                self.assertEqual(failure["reason"], "kind")
                self.assertEqual(len(fake.calls), 1)
                self.assertIn("APS at port 1-1", failure["msg"])

    def test_the_choice_is_the_tools(self):
        cases = [
            ({"serial": "PRT-Z"}, "list_not_found.json", "not_found", ["1-1", "1-2"]),
            ({"serial": "PRT-S"}, "list_ambiguous.json", "ambiguous", ["1-1", "1-2"]),
            ({"port": "1-1"}, "list_denied_chosen.json", "permission", ["1-1"]),
        ]
        for params, listed, reason, ports in cases:
            with self.subTest(params=params, listing=listed):
                fake, result, failure = run(labeler, dict(params, label=True), listing(listed),
                                            check_mode=True)
                self.assertIsNone(result)
                self.assertEqual(failure["reason"], reason)
                self.assertEqual(sorted(c["port"] for c in failure["candidates"]), ports)
                self.assertEqual(len(fake.calls), 1)
                # The selectors reach the tool, which makes the choice.
                self.assertEqual(tool_args(fake)[0][:2], ["--list", "--json"])
                self.assertIn(list(params.values())[0], tool_args(fake)[0])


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
        _, two, _ = run(labeler_info, {"identify": True},
                        by_port(held_listing(None, None), IDENTIFIED))
        _, held, _ = run(labeler_info, {"identify": True},
                         by_port(held_listing("usblp", None), IDENTIFIED))
        # Port 1-10 comes after 1-2, as the kernel counts.
        two["labelers"][0]["port"] = "1-10"
        hostvars = {"b": {"qmr_labelers": two}, "a": {"qmr_labelers": denied},
                    "c": {"qmr_labelers": {"failed": True, "msg": NOT_INSTALLED}}, "d": {},
                    "e": {"qmr_labelers": held}}
        report = reports.fleet_report(hostvars, ["a", "b", "c", "d", "e"], "qmr_labelers")
        self.assertEqual(report["labelers"], [
            {"host": "b", "kind": "PRT", "port": "1-1", "serial": "PRT-A", "firmware": "1.0.16",
             "not_identified": None},
            {"host": "b", "kind": "PRT", "port": "1-10", "serial": "PRT-B", "firmware": "1.0.17",
             "not_identified": None},
            {"host": "e", "kind": "PRT", "port": "1-1", "serial": "PRT-A", "firmware": "1.0.16",
             "not_identified": None},
            {"host": "e", "kind": "PRT", "port": "1-2", "serial": "PRT-B", "firmware": None,
             "not_identified": "driver usblp bound"},
        ])
        self.assertEqual([(u["host"], u["port"], u["reason"]) for u in report["unusable"]],
                         [("a", "1-1", "permission")])
        self.assertEqual(report["failed_hosts"], [
            {"host": "c", "message": NOT_INSTALLED}, {"host": "d", "message": "not inventoried"}])
        self.assertEqual([(h["host"], h["tool_version"], h["collection_version"])
                          for h in report["hosts"]],
                         [("a", "0.0.8", labeler_tool.COLLECTION_VERSION),
                          ("b", "0.0.8", labeler_tool.COLLECTION_VERSION),
                          ("c", None, None), ("d", None, None),
                          ("e", "0.0.8", labeler_tool.COLLECTION_VERSION)])
        self.assertEqual(report["hosts"][1]["inventoried_at"], two["inventoried_at"])

    def test_head_width_report(self):
        listed = json.loads(fixture("run_identify_prt_b.json"))
        item = dict(port="1-2", serial="PRT-B", identity=listed["identity"])
        set_twice = [(0, head_read(56), ""), (0, fixture("run_head_done.json"), "")]
        _, done, _ = run(labeler, {"port": "1-2", "head_width": 80}, documents_in_turn(*set_twice))
        _, held, _ = run(labeler, {"port": "1-2", "head_width": 80},
                         documents_in_turn((0, head_read(80), "")))
        kept = [(0, head_read(56), ""), (0, fixture("run_head_failed.json"), "")]
        _, _, failed = run(labeler, {"port": "1-2", "head_width": 80}, documents_in_turn(*kept))
        hostvars = {"a": {"qmr_set": {"results": [dict(done, item=item)]}},
                    "b": {"qmr_set": {"results": [dict(failed, item=item)]}},
                    "c": {}, "d": {"qmr_set": {"results": [dict(held, item=item)]}}}
        rows = reports.head_width_report(hostvars, ["a", "b", "c", "d"], "qmr_set")
        self.assertEqual([(r["host"], r["changed"], r["failed"], r["outcome"], r["reason"],
                           r["width_before_mm"], r["width_read_mm"]) for r in rows],
                         [("a", True, False, "done", None, 56, 80),
                          ("b", True, True, "failed", "failed", 56, 56),
                          ("d", False, False, "done", None, 80, 80)])
        self.assertEqual(rows[1]["message"],
                         "Failed setting width to 80 mm. Current width is 56 mm.")
        self.assertEqual(rows[0]["firmware"], "1.0.17")

    def test_report_path(self):
        here = os.getcwd()
        try:
            os.chdir(FIXTURES)
            for given, placed in [("r.json", os.path.join(FIXTURES, "r.json")),
                                  ("sub/../r.json", os.path.join(FIXTURES, "r.json")),
                                  ("/srv/r.json", "/srv/r.json")]:
                with self.subTest(given=given):
                    self.assertEqual(reports.report_path(given), placed)
        finally:
            os.chdir(here)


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
            ({"port": "1-2;x", "label": True}, "BUS-PORT[.PORT...]"),
            ({"port": "1-", "label": True}, "port"),
            ({"port": "", "serial": "A"}, "port"),
            ({"serial": ""}, "serial"),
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
