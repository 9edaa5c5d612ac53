# SPDX-License-Identifier: LGPL-2.1-or-later
"""Each module's documented options against the argument_spec that AnsibleModule enforces.

ansible-doc and the collection's pages show DOCUMENTATION; AnsibleModule validates against the
argument_spec. Nothing ties the two together, so an option renamed, retyped or given another
default in one of them goes unnoticed until a user's playbook behaves unlike its page.

The documentation is read as ansible-doc reads it: extends_documentation_fragment pulls in the
fragment's options, and an option the module documents itself overrides the fragment's keys.
The argument_spec and its option groups are the ones each module's main() hands to
AnsibleModule, caught by standing in for AnsibleModule, so an argument_spec that main()
builds some other way is still the one checked.
"""

import atexit
import glob
import importlib
import os
import shutil
import sys
import tempfile
import unittest
from unittest import mock

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.path.normpath(os.path.join(HERE, "..", "..", "ansible"))
COLLECTION_NAME = "quolmar.labeler"
PACKAGE = "ansible_collections." + COLLECTION_NAME

# Python finds the collection's own imports under ansible_collections/NAMESPACE/NAME.
_collections_root = tempfile.mkdtemp(prefix="qmr-ansible-docs-")
atexit.register(shutil.rmtree, _collections_root)
os.makedirs(os.path.join(_collections_root, "ansible_collections", "quolmar"))
os.symlink(COLLECTION, os.path.join(_collections_root, "ansible_collections", "quolmar", "labeler"))
sys.path.insert(0, _collections_root)

labeler_tool = importlib.import_module(PACKAGE + ".plugins.module_utils.labeler_tool")

# AnsibleModule's keywords whose values name options.
GROUP_KEYWORDS = ("mutually_exclusive", "required_together", "required_one_of", "required_if",
                  "required_by")


def typed(value):
    """A value with the type of each part, so that 1, 1.0, True and "1" all differ.

    YAML gives lists where an argument_spec may hold tuples; both are a list to the user.
    """
    if isinstance(value, (list, tuple)):
        return ["list", [typed(item) for item in value]]
    if isinstance(value, dict):
        return ["dict", sorted((str(key), typed(item)) for key, item in value.items())]
    return [type(value).__name__, value]


def as_set(values):
    return sorted(repr(typed(value)) for value in values or ())


def check_type(path, what, spec_type, doc_type, values):
    """The documented type (or elements) against the argument_spec's; values: defaults and choices.

    A callable type is a function that checks and converts the user's value. It is documented
    as str when it accepts text only (write: hexadecimal bytes) and as raw when it accepts
    other YAML types too (identify: true, false or force). Which of the two a function accepts
    cannot be read from it, so either word is taken for a callable; in exchange every default
    and choice must pass the function, and with str they must be text.
    """
    if not callable(spec_type):
        if spec_type != doc_type:
            return ["%s: %s %r in the argument_spec, %r in the documentation"
                    % (path, what, spec_type, doc_type)]
        return []
    name = getattr(spec_type, "__name__", repr(spec_type))
    if doc_type not in ("str", "raw"):
        return ["%s: %s is the function %s in the argument_spec, so it is documented as str or "
                "raw, not %r" % (path, what, name, doc_type)]
    problems = []
    for value in values:
        try:
            spec_type(value)
        except (TypeError, ValueError) as error:
            problems.append("%s: %r does not pass the %s function %s: %s"
                            % (path, value, what, name, error))
        if doc_type == "str" and not isinstance(value, str):
            problems.append("%s: %s documented as str, but %r is not text" % (path, what, value))
    return problems


def compare_options(accepted_options, doc_options, path=""):
    """Every disagreement between argument_spec options and documented options, as text."""
    accepted_options = accepted_options or {}
    doc_options = doc_options or {}
    problems = []
    for name in sorted(set(accepted_options) - set(doc_options)):
        problems.append("%s%s: in the argument_spec, not documented" % (path, name))
    for name in sorted(set(doc_options) - set(accepted_options)):
        problems.append("%s%s: documented, not in the argument_spec" % (path, name))
    for name in sorted(set(accepted_options) & set(doc_options)):
        accepted, doc = accepted_options[name] or {}, doc_options[name] or {}
        where = path + name
        if "type" not in doc:
            problems.append("%s: no type documented" % where)
        values = [accepted["default"]] if accepted.get("default") is not None else []
        values += list(accepted.get("choices") or ())
        problems += check_type(where, "type", accepted.get("type", "str"), doc.get("type"),
                               [] if accepted.get("type", "str") == "list" else values)
        if accepted.get("elements") is not None or doc.get("elements") is not None:
            items = [item for value in values if isinstance(value, (list, tuple))
                     for item in value]
            problems += check_type(where, "elements", accepted.get("elements"),
                                   doc.get("elements"), items)
        for key in ("default", "required"):
            accepted_value, doc_value = accepted.get(key), doc.get(key)
            if key == "required":
                accepted_value, doc_value = bool(accepted_value), bool(doc_value)
            if typed(accepted_value) != typed(doc_value):
                problems.append("%s: %s %r in the argument_spec, %r in the documentation"
                                % (where, key, accepted_value, doc_value))
        for key in ("choices", "aliases"):
            if as_set(accepted.get(key)) != as_set(doc.get(key)):
                problems.append("%s: %s %r in the argument_spec, %r in the documentation"
                                % (where, key, accepted.get(key), doc.get(key)))
        if accepted.get("options") or doc.get("suboptions"):
            problems += compare_options(accepted.get("options"), doc.get("suboptions"),
                                        where + ".")
    return problems


def group_names(keywords):
    """(keyword, option name) for each name that AnsibleModule's option groups mention."""
    for keyword in GROUP_KEYWORDS:
        groups = keywords.get(keyword) or ()
        if keyword == "required_by":
            for key, needed in dict(groups).items():
                needed = [needed] if isinstance(needed, str) else needed
                for name in [key] + list(needed):
                    yield keyword, name
        elif keyword == "required_if":
            for rule in groups:
                for name in [rule[0]] + list(rule[2]):
                    yield keyword, name
        else:
            for group in groups:
                for name in group:
                    yield keyword, name


def check_groups(keywords, accepted_options, doc_options):
    problems = []
    for keyword, name in group_names(keywords):
        if name not in accepted_options:
            problems.append("%s names %r, which is not in the argument_spec" % (keyword, name))
        if name not in (doc_options or {}):
            problems.append("%s names %r, which is not documented" % (keyword, name))
    return problems


def fragment_documentation(slug):
    """The YAML text of a fragment named as extends_documentation_fragment names it.

    Only this collection's fragments are read; another collection's would need Ansible's
    plugin loader, whose import hooks would take over the ansible_collections package that
    this file imports the modules from.
    """
    prefix = COLLECTION_NAME + "."
    if not slug.startswith(prefix):
        raise LookupError("fragment %s is not one of %s's" % (slug, COLLECTION_NAME))
    name, _, variable = slug[len(prefix):].partition(".")
    try:
        module = importlib.import_module(PACKAGE + ".plugins.doc_fragments." + name)
    except ImportError:
        raise LookupError("fragment %s: %s has no doc fragment %s" % (slug, COLLECTION_NAME, name))
    text = getattr(module.ModuleDocFragment, variable.upper() or "DOCUMENTATION", None)
    if text is None:
        raise LookupError("fragment %s has no %s" % (slug, variable.upper() or "DOCUMENTATION"))
    return text


def documented_options(documentation):
    """The options of a DOCUMENTATION string with its fragments merged in as ansible-doc does."""
    doc = yaml.safe_load(documentation) or {}
    fragments = doc.get("extends_documentation_fragment") or []
    if isinstance(fragments, str):
        fragments = [fragments]
    options = dict(doc.get("options") or {})
    for slug in fragments:
        fragment = yaml.safe_load(fragment_documentation(slug)) or {}
        for name, entry in (fragment.get("options") or {}).items():
            merged = dict(entry or {})
            merged.update(options.get(name) or {})
            options[name] = merged
    return options


class _Built(Exception):
    def __init__(self, keywords):
        super().__init__("AnsibleModule was built")
        self.keywords = keywords


def _recording_ansible_module(*args, **keywords):
    if args:
        keywords["argument_spec"] = args[0]
    raise _Built(keywords)


def ansible_module_keywords(module):
    """The keywords main() builds its AnsibleModule with."""
    with mock.patch.object(module, "AnsibleModule", _recording_ansible_module):
        try:
            module.main()
        except _Built as built:
            return built.keywords
    raise AssertionError("%s.main() built no AnsibleModule" % module.__name__)


def check_module(module):
    keywords = ansible_module_keywords(module)
    accepted = keywords.get("argument_spec") or {}
    try:
        options = documented_options(module.DOCUMENTATION)
    except LookupError as error:
        return [str(error)]
    except yaml.YAMLError as error:
        return ["its DOCUMENTATION, or a fragment's, is no YAML: %s" % error]
    return compare_options(accepted, options) + check_groups(keywords, accepted, options)


def collection_modules():
    names = sorted(os.path.splitext(os.path.basename(path))[0]
                   for path in glob.glob(os.path.join(COLLECTION, "plugins", "modules", "*.py"))
                   if not path.endswith("__init__.py"))
    return [(name, importlib.import_module(PACKAGE + ".plugins.modules." + name))
            for name in names]


class ModuleDocumentationTest(unittest.TestCase):
    def test_modules_are_found(self):
        # An empty glob would leave the next test with nothing to compare.
        self.assertIn("labeler", [name for name, _ in collection_modules()])

    def test_each_module_documents_the_options_ansible_module_enforces(self):
        for name, module in collection_modules():
            with self.subTest(module=name):
                problems = check_module(module)
                if problems:
                    self.fail("\n".join(["%s: %s" % (name, p) for p in problems]))

    def test_examples_and_return_values_are_yaml(self):
        # ansible-doc shows nothing of a module one of whose strings is no YAML; a colon and a
        # space inside a plain description line is enough.
        for name, module in collection_modules():
            for variable in ("EXAMPLES", "RETURN"):
                with self.subTest(module=name, variable=variable):
                    problem = None
                    try:
                        yaml.safe_load(getattr(module, variable))
                    except yaml.YAMLError as error:
                        problem = "%s: %s is no YAML: %s" % (name, variable, error)
                    if problem:
                        self.fail(problem)

    def test_the_fragment_documents_the_common_options(self):
        documentation = fragment_documentation(COLLECTION_NAME + ".tool")
        problems = compare_options(labeler_tool.COMMON_ARGUMENT_SPEC,
                                   yaml.safe_load(documentation).get("options"))
        if problems:
            self.fail("\n".join(problems))


def _hex(value):
    if not isinstance(value, str) or value.strip("0123456789abcdef "):
        raise ValueError("hexadecimal bytes")
    return value


ACCEPTED = dict(
    mode=dict(type="str", choices=["a", "b"], default="a"),
    count=dict(type="int", default=1),
    names=dict(type="list", elements="str", default=["x"], aliases=["name"]),
    flag=dict(type="bool", default=False),
    data=dict(type=_hex, default="1d"),
    sub=dict(type="dict", options=dict(depth=dict(type="int", required=True))),
)
DOC = """
options:
  mode: {type: str, choices: [b, a], default: a}
  count: {type: int, default: 1}
  names: {type: list, elements: str, default: [x], aliases: [name]}
  flag: {type: bool, default: false}
  data: {type: str, default: "1d"}
  sub:
    type: dict
    suboptions:
      depth: {type: int, required: true}
"""


class ComparisonTest(unittest.TestCase):
    """The comparison on a small argument_spec: what agrees passes, each kind of slip is named."""

    def problems(self, doc_change=None, accepted_change=None, keywords=None):
        doc = yaml.safe_load(DOC)["options"]
        accepted = {name: dict(entry) for name, entry in ACCEPTED.items()}
        if doc_change:
            doc_change(doc)
        if accepted_change:
            accepted_change(accepted)
        return compare_options(accepted, doc) + check_groups(keywords or {}, accepted, doc)

    def test_agreeing_spec_and_documentation(self):
        self.assertEqual(self.problems(keywords=dict(
            mutually_exclusive=[["mode", "count"]], required_one_of=[("names", "flag")],
            required_if=[("mode", "b", ["count"])], required_by={"data": "flag"})), [])

    def test_each_disagreement_is_named(self):
        cases = [
            (lambda d: d.pop("count"), None, "count: in the argument_spec, not documented"),
            (lambda d: d.update(extra={"type": "str"}), None,
             "extra: documented, not in the argument_spec"),
            (lambda d: d["count"].update(type="str"), None,
             "count: type 'int' in the argument_spec, 'str' in the documentation"),
            (lambda d: d["count"].pop("type"), None, "count: no type documented"),
            (lambda d: d["mode"].update(default="b"), None, "mode: default 'a' in the argument"),
            # The same text or number in another YAML type is another default.
            (lambda d: d["count"].update(default="1"), None, "count: default 1 in the argument"),
            (lambda d: d["flag"].update(default=0), None, "flag: default False in the argument"),
            (lambda d: d["flag"].pop("default"), None, "flag: default False in the argument"),
            (None, lambda s: s["count"].pop("default"), "count: default None in the argument"),
            (lambda d: d["mode"].update(choices=["a", "c"]), None, "mode: choices"),
            (lambda d: d["names"].update(elements="int"), None,
             "names: elements 'str' in the argument_spec, 'int' in the documentation"),
            (lambda d: d["names"].pop("elements"), None, "names: elements 'str'"),
            (lambda d: d["names"].pop("aliases"), None, "names: aliases"),
            (lambda d: d["data"].update(type="int"), None,
             "data: type is the function _hex in the argument_spec, so it is documented as str "
             "or raw, not 'int'"),
            (None, lambda s: s["data"].update(default="zz"), "data: 'zz' does not pass"),
            (None, lambda s: s["data"].update(default=["1d"]), "data: type documented as str,"),
            (lambda d: d["sub"]["suboptions"]["depth"].update(required=False), None,
             "sub.depth: required True in the argument_spec, False in the documentation"),
            (lambda d: d["sub"]["suboptions"].pop("depth"), None,
             "sub.depth: in the argument_spec, not documented"),
        ]
        for doc_change, accepted_change, expected in cases:
            with self.subTest(expected=expected):
                problems = self.problems(doc_change, accepted_change)
                self.assertTrue(any(expected in p for p in problems), problems)

    def test_groups_name_only_options(self):
        cases = [
            (dict(mutually_exclusive=[["mode", "size"]]), "mutually_exclusive names 'size'"),
            (dict(required_one_of=[["serial", "mode"]]), "required_one_of names 'serial'"),
            (dict(required_together=[["mode", "colour"]]), "required_together names 'colour'"),
            (dict(required_if=[("state", "on", ["mode"])]), "required_if names 'state'"),
            (dict(required_if=[("mode", "b", ["level"])]), "required_if names 'level'"),
            (dict(required_by={"mode": ["size"]}), "required_by names 'size'"),
        ]
        for keywords, expected in cases:
            with self.subTest(keywords=keywords):
                problems = self.problems(keywords=keywords)
                self.assertTrue(any(p.startswith(expected) for p in problems), problems)

    def test_an_option_only_in_the_spec_may_not_be_named_by_a_group(self):
        problems = self.problems(lambda d: d.pop("count"),
                                 keywords=dict(mutually_exclusive=[["mode", "count"]]))
        self.assertIn("mutually_exclusive names 'count', which is not documented", problems)

    def test_fragments_merge_as_ansible_doc_merges_them(self):
        options = documented_options("""
options:
  executable: {default: [wrapper]}
extends_documentation_fragment: quolmar.labeler.tool
""")
        self.assertEqual(sorted(options), ["environment", "executable"])
        # The module's own keys win; the fragment's others stay.
        self.assertEqual(options["executable"]["default"], ["wrapper"])
        self.assertEqual(options["executable"]["type"], "list")

    def test_unknown_fragments_are_named(self):
        for slug in ("quolmar.labeler.tool.missing", "quolmar.labeler.absent",
                     "other.collection.tool"):
            with self.subTest(slug=slug):
                with self.assertRaisesRegex(LookupError, slug):
                    documented_options("extends_documentation_fragment: [%s]\n" % slug)


if __name__ == "__main__":
    unittest.main()
