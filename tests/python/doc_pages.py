"""The README and the reference pages under docs/, as the tests read them:
the blocks marked for a test, the command lines, and the links.

A block a test runs or reads is marked on the line before its fence:

    <!-- recipe: NAME -->      a command sequence a test runs as it stands
    <!-- example: NAME -->     a file's content a test reads

A recipe may be given in steps, each block marked with the same name on the
same page; they run in the page's order.
"""

import glob
import os
import re
import shlex

from conftest import ROOT

README = os.path.join(ROOT, "README.md")
DOCS = os.path.join(ROOT, "docs")

_MARKER = re.compile(r"<!-- (recipe|example): ([\w-]+) -->")
_MARKED = re.compile(r"<!-- (recipe|example): ([\w-]+) -->\n```(\w*)\n(.*?)\n```", re.S)
_FENCED = re.compile(r"^```(\w*)\n(.*?)^```", re.S | re.M)
_LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def pages():
    """The README and every page under docs/."""
    return [README] + sorted(glob.glob(os.path.join(DOCS, "*.md")))


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def relative(path):
    return os.path.relpath(path, ROOT)


def markers():
    """(kind, name, page) of every marker, whether or not a fence follows it."""
    return [(m[1], m[2], page) for page in pages() for m in _MARKER.finditer(read(page))]


def marked_blocks():
    """(kind, name, language, text, page) of every marked block."""
    return [(m[1], m[2], m[3], m[4], page)
            for page in pages() for m in _MARKED.finditer(read(page))]


def marked(kind, name, language):
    """The text of the blocks marked ``<!-- kind: name -->``, joined in the
    page's order.  Fails unless exactly one page holds them, all fenced as
    ``language``."""
    found = {}
    for k, n, lang, text, page in marked_blocks():
        if (k, n) == (kind, name):
            assert lang == language, f"{relative(page)}: {kind} {name!r} is fenced as " \
                                     f"{lang!r}, not {language!r}"
            found.setdefault(page, []).append(text)
    assert found, f"no page of the README or docs/ has the {kind} {name!r}"
    assert len(found) == 1, f"the {kind} {name!r} is on several pages: " \
                            f"{sorted(map(relative, found))}"
    return "\n".join(next(iter(found.values())))


def fenced_blocks(page, language):
    """The text of every block of ``page`` fenced as ``language``."""
    return [m[2] for m in _FENCED.finditer(read(page)) if m[1] == language]


def _words(line):
    lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
    lexer.whitespace_split = True
    lexer.commenters = "#"
    return list(lexer)


def commands(text):
    """The simple commands of shell text, as lists of words: comments
    dropped, continued lines joined (also a quoted word over several lines),
    lists and pipes (``&&``, ``;``, ``|``) split, redirections left out.

    >>> commands("cd ohp && no2avk   # run\\nno2avk.py geoms-template > m.toml\\n")
    [['cd', 'ohp'], ['no2avk'], ['no2avk.py', 'geoms-template']]
    >>> commands("harpconvert -a 'a;\\n  b' \\\\\\n  in.nc out.nc")
    [['harpconvert', '-a', 'a;\\n  b', 'in.nc', 'out.nc']]
    """
    out, current = [], ""
    for line in text.splitlines():
        current += line + "\n"
        if current.endswith("\\\n"):
            current = current[:-2] + " "
            continue
        try:
            words = _words(current)
        except ValueError:           # an open quote: the command goes on
            continue
        current = ""
        command = []
        for word in words + [";"]:
            if word in ("&&", "||", ";", "|", "&"):
                if command:
                    out.append(command)
                command = []
            elif command and command[-1] in (">", ">>", "<", "2>"):
                command.pop()        # the redirection and its file
            else:
                command.append(word)
    assert current == "", f"unterminated command line {current!r}"
    return out


def inline_spans(page):
    """The inline code spans of ``page`` outside fenced blocks."""
    text = _FENCED.sub("", read(page))
    spans = re.findall(r"(?<!`)`([^`]+)`(?!`)", text)
    return [" ".join(s.split()) for s in spans if "\n\n" not in s]


def links(page):
    """The relative link targets of ``page`` (web addresses left out)."""
    return [t for t in _LINK.findall(_FENCED.sub("", read(page)))
            if not re.match(r"[a-z]+:", t)]


def anchors(page):
    """The anchors of the headings of ``page``, as a Markdown renderer such
    as GitHub's makes them: lower case, punctuation dropped, blanks as '-'.

    >>> import tempfile
    >>> with tempfile.NamedTemporaryFile("w", suffix=".md", delete=False) as f:
    ...     _ = f.write("# The companion, `no2avk.py`\\n## With `--air-mass`\\n")
    >>> sorted(anchors(f.name))
    ['the-companion-no2avkpy', 'with---air-mass']
    >>> os.unlink(f.name)
    """
    headings = re.findall(r"^#+ (.*)$", _FENCED.sub("", read(page)), re.M)
    return {re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-") for h in headings}
