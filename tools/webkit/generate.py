#!/usr/bin/env python3
"""Makes the page library's method lists (web/nuvarel.js), its declarations (web/nuvarel.d.ts)
and the repeated parts of docs/api.md from the agent's function tables, as the api_tables tool
prints them, and docs/api-functions.json (parameter names, task, failure convention, summary).

Usage: generate.py TABLES_JSON SOURCE_DIR [--check]
With --check nothing is written: the status is 1 and the differences are listed when a
committed file is not what the tables make.
"""
import difflib
import json
import re
import sys
import textwrap
from pathlib import Path

LIBRARIES = {"token": "ZovaPkcs11ATX.dll", "certificate": "ZovaCapiATL.dll / QrbVurmoATL.dll",
             "card": "chip-card libraries"}
TYPE_NAMES = {"token": "TokenSession", "certificate": "CertificateSession", "card": "CardSession"}
GROUPS = ["select", "sign", "verify", "envelope", "enrol", "pfx", "listing", "utilities"]
MARKER = re.compile(r"(?P<open>(?://|<!--) generated: (?P<name>[^\n>]*?)(?: -->)?\n)"
                    r"(?P<body>.*?)"
                    r"(?P<close>(?://|<!--) end generated(?: -->)?\n)", re.S)


def merged(tables, notes):
    """The tables' rows with their notes; a row without notes, notes without a row or a
    different number of parameters is an error."""
    problems, libraries = [], {}
    for kind, rows in tables["functions"].items():
        described = notes.get(kind, {})
        names = [row["name"] for row in rows]
        for name in sorted(set(described) - set(names)):
            problems.append(f"{kind}: {name} is described but not in the agent's table")
        merged_rows = []
        for row in rows:
            note = described.get(row["name"])
            if note is None:
                problems.append(f"{kind}: {row['name']} has no entry in docs/api-functions.json")
                continue
            group, parameters, convention, summary = note
            if len(parameters) != len(row["parameters"]):
                problems.append(f"{kind}: {row['name']} takes {len(row['parameters'])} "
                                f"arguments in the table, {len(parameters)} are described")
                continue
            if convention not in notes["conventions"]:
                problems.append(f"{kind}: {row['name']}: unknown convention {convention}")
            if (convention in ("code", "status", "value")) != (row["result"] == "number"):
                problems.append(f"{kind}: {row['name']}: convention {convention} does not fit "
                                f"a {row['result']} result")
            merged_rows.append(dict(row, group=group, names=parameters, convention=convention,
                                    summary=summary, order=list(described).index(row["name"])))
        libraries[kind] = merged_rows
    return libraries, problems


def js_tables(libraries):
    lines = ["const kFunctionTables = {"]
    for kind, rows in libraries.items():
        lines.append(f"  {kind}: [")
        for row in rows:
            letters = "".join("T" if p == "text" else "N" for p in row["parameters"])
            lines.append(f'    ["{row["name"]}", "{letters}", "{row["result"]}", '
                         f'"{row["convention"]}"],')
        lines.append("  ],")
    lines.append("};")
    return "\n".join(lines) + "\n"


def ts_declarations(libraries, template):
    parts = []
    for kind, rows in libraries.items():
        parts.append(f"/** The functions of a {LIBRARIES[kind]} session (docs/api.md). */")
        parts.append(f"export interface {TYPE_NAMES[kind]} extends SessionBase {{")
        parts.append(f'  readonly kind: "{kind}";')
        for row in rows:
            # Every argument of the call shape is required, as the table sends it; a text
            # left out is passed as null.
            arguments = ", ".join(
                f"{name}: {'string | null' if kind_ == 'text' else 'number'}"
                for name, kind_ in zip(row["names"], row["parameters"]))
            result = "string | null" if row["result"] == "text" else "number"
            if row["summary"]:
                comment = textwrap.wrap(row["summary"], 92)
                parts.append(f"  /** {comment[0]} */" if len(comment) == 1 else
                             "  /**\n" + "".join(f"   * {c}\n" for c in comment) + "   */")
            line = f"  {row['name']}({arguments}): Promise<{result}>;"
            if len(line) > 100:  # one parameter a line
                line = (f"  {row['name']}(\n    " + arguments.replace(", ", ",\n    ") +
                        f",\n  ): Promise<{result}>;")
            parts.append(line)
        parts.append("}")
        parts.append("")
    return replace_regions(template, {"sessions": "\n".join(parts)})


def markdown_functions(rows, notes, group):
    out = ["| function | parameters | result | failure | what it does |", "|---|---|---|---|---|"]
    # In the order docs/api-functions.json tells them: the order a page calls them in.
    for row in sorted((row for row in rows if row["group"] == group), key=lambda r: r["order"]):
        parameters = ", ".join(f"`{n}` ({k})" for n, k in zip(row["names"], row["parameters"]))
        out.append(f"| `{row['name']}` | {parameters or '—'} | {row['result']} | "
                   f"{row['convention']} | {row['summary']} |")
    return "\n".join(out) + "\n"


def markdown_regions(libraries, tables, notes):
    regions = {}
    for group in GROUPS:
        for kind in ("token", "certificate"):
            regions[f"functions {kind} {group}"] = markdown_functions(libraries[kind], notes, group)
    regions["functions card card"] = markdown_functions(libraries["card"], notes, "card")
    regions["conventions"] = "".join(f"- `{name}`: {text}.\n"
                                     for name, text in notes["conventions"].items())
    token = ["| code | hex | meaning |", "|---|---|---|"]
    token += [f"| {c['code']} | 0x{c['code']:X} | {c['meaning']} |"
              for c in tables["codes"]["token"]]
    regions["codes token"] = "\n".join(token) + "\n"
    certificate = ["| code | ZovaCapiATL (GetErrorMsg) | QrbVurmoATL (GetErrorMsg) |",
                   "|---|---|---|"]
    undefined = tables["codes"]["certificateUndefined"]
    for c in tables["codes"]["certificate"]:
        certificate.append(f"| {c['code']} | {c['english']} | {c['secondBuild']} |")
    certificate.append("| any other | " + undefined["english"].replace("2147483647", "code") +
                       " | " + undefined["secondBuild"].replace("2147483647", "code") + " |")
    regions["codes certificate"] = "\n".join(certificate) + "\n"
    return regions


def replace_regions(text, regions):
    def body(match):
        name = match.group("name").strip()
        if name not in regions:
            raise SystemExit(f"generate.py: no content for the region '{name}'")
        return match.group("open") + regions[name] + match.group("close")
    return MARKER.sub(body, text)


def main():
    arguments = [a for a in sys.argv[1:] if a != "--check"]
    check = "--check" in sys.argv[1:]
    tables = json.loads(Path(arguments[0]).read_text(encoding="utf-8"))
    source = Path(arguments[1])
    notes = json.loads((source / "docs/api-functions.json").read_text(encoding="utf-8"))
    libraries, problems = merged(tables, notes)
    for problem in problems:
        print("generate.py: " + problem, file=sys.stderr)
    if problems:
        return 1
    outputs = {
        "web/nuvarel.js": lambda text: replace_regions(
            text, {"function tables": js_tables(libraries)}),
        "web/nuvarel.d.ts": lambda text: ts_declarations(libraries, text),
        "docs/api.md": lambda text: replace_regions(
            text, markdown_regions(libraries, tables, notes)),
    }
    stale = 0
    for name, make in outputs.items():
        path = source / name
        old = path.read_text(encoding="utf-8")
        new = make(old)
        if new == old:
            continue
        if check:
            stale += 1
            print(f"generate.py: {name} differs from the agent's tables "
                  f"(cmake --build build --target webkit-generate):", file=sys.stderr)
            sys.stderr.writelines(difflib.unified_diff(old.splitlines(True), new.splitlines(True),
                                                       name, name + " (from the tables)", n=1))
        else:
            path.write_text(new, encoding="utf-8")
            print("generate.py: wrote " + name)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
