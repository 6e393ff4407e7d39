"""The README, the pages under docs/ and the man pages show only what works:
every command line parses as the command reads it and names options it
has, every link leads to a page and heading that exist, every recipe is run
by a test (the Python ones here), and the man pages render without a
warning and document every option of the companion."""

import argparse
import contextlib
import doctest
import glob
import io
import json
import os
import re
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import doc_pages as dp
import result_writer as rw
from conftest import PACKAGE_PARENT, ROOT, make_values
from no2avk.cli import _parser
from no2avk.version import VERSION

MAN_PAGES = sorted(glob.glob(os.path.join(ROOT, "man", "*.1")))
COMPANION_PAGE = os.path.join(ROOT, "man", "no2avk.py.1")
HARP_TOOLS = ("harpcheck", "harpdump", "harpconvert", "harpcollocate", "harpmerge")
# Words that begin a command the pages may show without a check of their own.
UNCHECKED = {"cd", "mkdir", "export", "sync", "cmake", "ls", *HARP_TOOLS}

# Each recipe of the pages and the test file that runs it.
RECIPES_RUN_BY = {
    "delivery": "test_delivery.py",
    "harp": "test_readme_recipes.py",
    "harp-tools": "test_readme_recipes.py",
    "satellite": "test_readme_recipes.py",
    "satellite-area": "test_readme_recipes.py",
    "satellite-air-mass": "test_readme_recipes.py",
    "smoothing": "test_readme_recipes.py",
    "merging": "test_readme_recipes.py",
    "geoms": "test_readme_recipes.py",
    "scripts": "test_docs.py",
    "with-air-mass": "test_docs.py",
    "compare": "test_compare_inputs.py",
}


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


# --- What each command takes --------------------------------------------------

def companion_options():
    """Sub-command -> its option strings, "" for the command itself."""
    parser = _parser()
    sub = next(a for a in parser._actions if isinstance(a, argparse._SubParsersAction))
    options = {name: set(p._option_string_actions) for name, p in sub.choices.items()}
    options[""] = set(parser._option_string_actions)
    return options


def tool_alternatives():
    """The argument lists the tool takes, from its usage line:
    [[], ['-C', 'DIR'], ['--help'], ['--version']]."""
    usage = re.search(r"usage: no2avk \[([^\]]*)\]", read(os.path.join(ROOT, "src/main/main.cpp")))
    return [[]] + [alt.split() for alt in usage[1].split("|")]


def makefile_rules():
    text = read(os.path.join(ROOT, "Makefile"))
    return (set(re.findall(r"^([\w-]+):", text, re.M)),
            set(re.findall(r"^(\w+)\s*[?:+]?=", text, re.M)))


def source_files(*names):
    """The project's own files of these names or suffixes, not those of the
    build folders, where the other tests make and remove files meanwhile."""
    found = []
    for folder, subfolders, files in os.walk(ROOT):
        subfolders[:] = [d for d in subfolders if not d.startswith(("build", "."))]
        found += [os.path.join(folder, f) for f in files if f.endswith(names)]
    return sorted(found)


def ctest_names():
    names = set()
    for path in [p for p in source_files(".cmake", "CMakeLists.txt")
                 if p == os.path.join(ROOT, "CMakeLists.txt") or p.endswith(".cmake")
                 or p.startswith(os.path.join(ROOT, "tests") + os.sep)]:
        names |= set(re.findall(r"add_test\(NAME (\w+)", read(path)))
    return names


def debian_packages():
    lines = read(os.path.join(ROOT, "tools/debian-packages.txt")).splitlines()
    return {line.split()[0] for line in lines if line.strip() and not line.startswith("#")}


def script_options(path):
    return set(re.findall(r"--[a-z][a-z0-9-]*", read(path)))


# --- Checking one command -----------------------------------------------------

def is_placeholder_form(words):
    """A synopsis rather than a command: optional parts, alternatives."""
    return any(re.search(r"[\[\]|]|\.\.\.", w) for w in words)


def option_words(words):
    return [w.strip("[]|").split("=")[0] for w in words
            if w.strip("[]|").startswith("-") and not re.fullmatch(r"-[\d.]+", w.strip("[]|"))]


def check_companion(args, whole=True):
    """Faults of a companion command line: options its sub-command lacks,
    and, for a whole command (not a synopsis, nor a mention in the text),
    what argparse refuses."""
    options = companion_options()
    command = args[0] if args and not args[0].startswith("-") else ""
    if command.isupper():                      # COMMAND: any of them
        options[command] = set().union(*options.values())
        whole = False
    if command not in options:
        return [f"no sub-command {command!r}"]
    faults = [f"{command or 'no2avk.py'} has no option {w}" for w in option_words(args)
              if w not in options[command]]
    if whole and not faults and not is_placeholder_form(args):
        stderr = io.StringIO()
        try:
            with contextlib.redirect_stderr(stderr), contextlib.redirect_stdout(io.StringIO()):
                _parser().parse_args(args)
        except SystemExit as e:
            if e.code != 0 or not {"-h", "--help", "--version"} & set(args):
                faults.append(f"refused: {stderr.getvalue().strip().splitlines()[-1]}")
    return faults


def check_tool(args):
    alternatives = tool_alternatives()
    def fits(alt):
        return len(args) == len(alt) and all(
            a == w or (w.isupper() and not w.startswith("-") and not a.startswith("-"))
            for a, w in zip(args, alt))
    return [] if any(map(fits, alternatives)) else [f"not one of the tool's forms {alternatives}"]


def without_parallel(words):
    """`parallel [OPTIONS] CMD ARGS ::: LIST` as the command one job runs."""
    rest = words[1:]
    while rest and rest[0].startswith("-"):
        rest = rest[2:] if rest[0] in ("--joblog", "-S", "-j") else rest[1:]
    if ":::" in rest:
        rest = rest[:rest.index(":::")] + ["DIR"]
    return rest


def check_command(words, whole=True):
    """The faults of one documented command, as lines of text; a command
    that is not ``whole`` (one named in the text) is held to its options."""
    while words and re.fullmatch(r"[A-Z_][A-Z0-9_]*=\S*", words[0]):
        words = words[1:]                      # environment assignments
    if words[:1] == ["sudo"]:
        words = words[1:]
    if words[:1] == ["parallel"]:
        words = without_parallel(words)
    head = words[0]
    paths = [w for w in words if re.match(r"(tests|tools|bench|src|python|man|docs|cmake)/", w)]
    faults = [f"no file {p}" for p in paths if not glob.glob(os.path.join(ROOT, p))]
    if head == "no2avk.py":
        faults += check_companion(words[1:], whole)
    elif words[:2] in (["python3", "tools/no2avk.py"], ["/usr/bin/python3", "tools/no2avk.py"]):
        faults += check_companion(words[2:], whole)
    elif words[:3] == ["python3", "-m", "no2avk"]:
        faults += check_companion(words[3:], whole)
    elif head == "no2avk":
        faults += check_tool(words[1:]) if whole else []
    elif head == "make":
        targets, variables = makefile_rules()
        for w in (w for w in words[1:] if not w.startswith("-")):
            name = w.split("=")[0]
            if "=" in w and name not in variables:
                faults.append(f"the Makefile has no variable {name}")
            elif "=" not in w and w not in targets:
                faults.append(f"the Makefile has no target {w}")
    elif head == "ctest":
        if "-R" in words:
            pattern = words[words.index("-R") + 1]
            if not any(re.search(pattern, name) for name in ctest_names()):
                faults.append(f"no CTest entry matches {pattern}")
    elif words[:2] == ["apt-get", "install"]:
        faults += [f"{p} is not in tools/debian-packages.txt" for p in words[2:]
                   if not p.startswith("-") and p not in debian_packages()]
    elif head.startswith("bench/"):
        known = script_options(os.path.join(ROOT, head))
        faults += [f"{head} has no option {w}" for w in option_words(words[1:]) if w not in known]
    elif head.startswith("build/"):
        name = os.path.basename(head)
        if not any(name in read(p) for p in source_files("CMakeLists.txt")):
            faults.append(f"no program {name} is built")
    elif words[:3] == ["python3", "-m", "pytest"]:
        pass                                   # its test files are checked as paths
    elif head not in UNCHECKED:
        faults.append(f"no check for the command {head}: add one to test_docs.py")
    return faults


# --- The command lines of the pages -------------------------------------------

def man_examples(path):
    """The `$ ` command lines of a man page's EXAMPLES, continued lines joined."""
    text = read(path)
    text = text.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\")
    lines = []
    for block in re.findall(r"^\.EX\n(.*?)^\.EE", text, re.S | re.M):
        commands = re.split(r"^\$ ", block, flags=re.M)[1:]
        lines += [c for c in commands]
    return lines


def documented_commands():
    """(where, words, whole) of every command the pages show: in shell
    blocks and the man pages' examples (whole), and in inline code that
    starts with one of the commands (often a mention, such as no2avk.py geoms)."""
    found = []
    for page in dp.pages():
        for block in dp.fenced_blocks(page, "sh"):
            found += [(dp.relative(page), words, True) for words in dp.commands(block)]
        for span in dp.inline_spans(page):
            words = span.split()
            if len(words) > 1 and words[0] in ("no2avk", "no2avk.py", "make", "ctest"):
                found.append((dp.relative(page), words, False))
    for page in MAN_PAGES:
        for line in man_examples(page):
            found += [(dp.relative(page), words, True) for words in dp.commands(line)]
    return found


def test_every_documented_command_line_is_one_the_command_takes():
    found = documented_commands()
    heads = {words[0] for _, words, _ in found}
    # The pages show the station's three commands and the set-up ones.
    assert {"no2avk", "no2avk.py", "make", "harpcollocate"} <= heads, heads
    faults = [f"{where}: {' '.join(words)}: {fault}"
              for where, words, whole in found for fault in check_command(words, whole)]
    assert not faults, "\n".join(faults)


@pytest.mark.parametrize("words, fault", [
    (["no2avk.py", "harp", "ohp", "--colums", "c.txt", "-o", "x.nc"], "no option --colums"),
    (["no2avk.py", "harp", "ohp"], "refused"),                       # -o is required
    (["no2avk.py", "geoms", "--per", "week", "--columns", "c", "--metadata", "m"], "refused"),
    (["no2avk.py", "plot", "[DIR]", "-o", "OUT.png", "[--hdf4]"], "no option --hdf4"),
    (["no2avk.py", "export", "-o", "x"], "no sub-command"),
    (["no2avk", "-C"], "not one of the tool's forms"),
    (["no2avk", "--dir", "ohp"], "not one of the tool's forms"),
    (["make", "tests"], "no target tests"),
    (["make", "test", "WERROR_ON=1"], "no variable WERROR_ON"),
    (["ctest", "-R", "python_companions"], "no CTest entry"),
    (["apt-get", "install", "python3-harp"], "not in tools/debian-packages.txt"),
    (["bench/run_bench.sh", "--runs-huge", "3"], "no option --runs-huge"),
    (["python3", "-m", "pytest", "tests/python/test_exampel.py"], "no file"),
    (["curl", "https://example.org"], "no check for the command curl"),
])
def test_the_command_check_finds_a_command_that_does_not_work(words, fault):
    faults = check_command(words)
    assert any(fault in f for f in faults), faults


def test_each_option_named_in_the_text_exists():
    """An option in running text (`--per year`, `--only-matched`) is one of
    the companion, the tool, the example generator or the benchmarks."""
    known = set().union(*companion_options().values()) | {"-C", "--help", "--version"}
    for path in [os.path.join(ROOT, "tools/make_example.cpp"),
                 *glob.glob(os.path.join(ROOT, "bench", "*.sh"))]:
        known |= script_options(path)
    unknown = [(dp.relative(page), span) for page in dp.pages() for span in dp.inline_spans(page)
               if span.startswith("--") and span.split()[0].split("=")[0] not in known]
    assert not unknown, unknown


def test_the_page_readers_examples_hold():
    result = doctest.testmod(dp)
    assert result.attempted > 0 and result.failed == 0, result


# --- Recipes, links, the README's shape ----------------------------------------

def test_every_recipe_is_marked_well_and_run_by_a_test():
    marked = [(kind, name) for kind, name, *_ in dp.marked_blocks()]
    # A marker with no fence right below it would leave its block untested.
    assert sorted(marked) == sorted((kind, name) for kind, name, _ in dp.markers())
    recipes = {name for kind, name in marked if kind == "recipe"}
    assert recipes == set(RECIPES_RUN_BY), recipes ^ set(RECIPES_RUN_BY)
    here = os.path.dirname(__file__)
    for name, test_file in RECIPES_RUN_BY.items():
        assert f'"{name}"' in read(os.path.join(here, test_file)), (name, test_file)


def test_every_link_leads_to_a_page_and_heading_that_exist():
    faults = []
    for page in dp.pages():
        for target in dp.links(page):
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path \
                else page
            if not os.path.isfile(resolved):
                faults.append(f"{dp.relative(page)}: {target}: no such file")
            elif anchor and anchor not in dp.anchors(resolved):
                faults.append(f"{dp.relative(page)}: {target}: no such heading")
    assert not faults, "\n".join(faults)


def test_the_readme_opens_with_the_two_commands_and_leads_to_every_page():
    text = read(dp.README)
    first_block = dp.fenced_blocks(dp.README, "sh")[0]
    assert [w[:2] for w in dp.commands(first_block)] == [["make", "demo"], ["make", "test"]]
    assert text.index("```sh") < text.index("\n## ")        # before any section
    linked = {os.path.normpath(os.path.join(ROOT, t.partition("#")[0]))
              for t in dp.links(dp.README)}
    pages = set(dp.pages()[1:])
    assert pages and pages <= linked, sorted(map(dp.relative, pages - linked))
    # A station scientist's page: one screen of set-up and three commands.
    assert len(text.splitlines()) <= 250


# --- The Python recipes ---------------------------------------------------------

def run_python_recipe(name, cwd, epilogue):
    """Run a Python recipe as a script of one's own would run: a fresh
    interpreter, the package and its entry point (engine="no2avk") found on
    PYTHONPATH, the figure drawn off screen; the epilogue prints JSON."""
    site = cwd / "site"
    info = site / "no2avk-0.dist-info"
    info.mkdir(parents=True)
    (info / "METADATA").write_text(f"Metadata-Version: 2.1\nName: no2avk\nVersion: {VERSION}\n")
    shutil.copy(os.path.join(ROOT, "python/dist-info/entry_points.txt"), info)
    env = dict(os.environ, MPLBACKEND="Agg",
               PYTHONPATH=os.pathsep.join([str(site), PACKAGE_PARENT]))
    script = dp.marked("recipe", name, "python") + "\n" + textwrap.dedent(epilogue)
    done = subprocess.run([sys.executable, "-c", script], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"recipe {name}:\n{done.stderr}"
    return json.loads(done.stdout.splitlines()[-1])


def test_the_scripts_recipe_reads_plots_and_stacks_stations(tmp_path):
    years = [2013] * 6
    days = [15.3, 15.7, 100.27, 100.75, 101.27, 101.75]
    for i, name in enumerate(["my_station", "ohp", "jungfraujoch"]):
        (tmp_path / name).mkdir()
        kernels, profiles = make_values(6, 1, seed=i)
        # The third station two of the first's days, and four of its own.
        rw.write_pair(tmp_path / name, years, days if i != 2 else [d + 1 for d in days],
                      kernels, profiles, latitude=44.0 + i)
    got = run_python_recipe("scripts", tmp_path, """
        import json
        import matplotlib.pyplot as plt
        ref = no2avk.read_directory("my_station")
        line = plt.gca().lines[-1]
        print(json.dumps({
            "same": bool((ds.kernel.values == ref.kernel.values).all()
                         and (ds.profile.values == ref.profile.values).all()),
            "units": ds.profile.attrs["units"],
            "line": line.get_xdata().tolist(),
            "april": ref.kernel.values[2:].mean(axis=0).tolist(),
            "stations": stations["station"].values.tolist(),
            "times": stations.sizes["time"],
            "missing": int(stations.kernel.isnull().all("altitude").sum())}))
        """)
    assert got["same"] and got["units"] == "molec cm-3"
    # The plotted profile is the April mean of the kernels, 60 layers.
    np.testing.assert_allclose(got["line"], got["april"], rtol=1e-12)
    assert len(got["line"]) == 60
    # Two stations sharing two days: the union of their times, and NaN where
    # one has no measurement (four times each).
    assert got["stations"] == ["ohp", "jungfraujoch"]
    assert (got["times"], got["missing"]) == (10, 8)


def test_the_air_mass_recipe_places_the_measurements_toward_the_sun(tmp_path):
    (tmp_path / "ohp").mkdir()
    # Sunrise and sunset at OHP, the Sun near 90 degrees from the zenith.
    days = [15.30139, 15.68056, 100.21319, 100.75694]
    kernels, profiles = make_values(4, 1)
    rw.write_pair(tmp_path / "ohp", [2013] * 4, days, kernels, profiles, latitude=43.94,
                  longitude=5.71)
    got = run_python_recipe("with-air-mass", tmp_path, """
        import json
        import matplotlib.pyplot as plt
        points = plt.gca().collections[-1].get_offsets()
        print(json.dumps({"lon": ds.air_mass_longitude.values.tolist(),
                          "lat": ds.air_mass_latitude.values.tolist(),
                          "points": len(points)}))
        """)
    lon = np.array(got["lon"])
    assert got["points"] == 4 and np.isfinite(lon).all()
    # East of the station at sunrise, west at sunset, hundreds of km away.
    assert (lon[[0, 2]] > 5.71 + 2).all() and (lon[[1, 3]] < 5.71 - 2).all()


# --- The man pages --------------------------------------------------------------

def groff_or_fail():
    path = shutil.which("groff")
    if path is None:
        pytest.fail("groff not found: the man page checks need groff-base (apt-get install "
                    "groff-base)")
    return path


@pytest.mark.parametrize("page", MAN_PAGES, ids=os.path.basename)
def test_the_man_page_renders_without_a_warning_and_tells_this_version(page):
    done = subprocess.run([groff_or_fail(), "-man", "-Tutf8", "-ww", "-z", page],
                          capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    man = shutil.which("man")
    if man is None:
        pytest.fail("man not found: the man page checks need man-db (apt-get install man-db)")
    done = subprocess.run([man, "--warnings", "-l", page], capture_output=True, text=True,
                          env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0"))
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    shown = re.sub(".\b", "", done.stdout)          # bold and underline as overstrikes
    assert re.search(r"^SYNOPSIS$", shown, re.M) and re.search(r"^EXIT STATUS$", shown, re.M)
    assert re.search(r'^\.TH \S+ 1 "\d{4}" "no2avk ' + re.escape(VERSION) + '"', read(page),
                     re.M), "the .TH line gives another version"
    # Installed beside the tool's page.
    assert f"man/{os.path.basename(page)}" in read(os.path.join(ROOT, "cmake/python.cmake"))


def test_the_companions_man_page_documents_every_command_and_option():
    text = read(COMPANION_PAGE).replace("\\-", "-")
    commands = re.search(r"^\.SH COMMANDS\n(.*?)^\.SH", text, re.S | re.M)[1]
    options = companion_options()
    listed = set(re.findall(r"^\.TP\n\.B (\S+)", commands, re.M))
    assert listed == set(options) - {""}, listed
    documented = set(re.findall(r"(?<![\w-])(--?[a-z][\w-]*)", text))
    every = set().union(*options.values())
    assert every <= documented, every - documented
    # and names none the command lacks (the tool's own -C aside)
    assert documented - every <= {"-C"}, documented - every
