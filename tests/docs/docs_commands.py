#!/usr/bin/python3
"""The commands the README, CONTRIBUTING.md and docs/ show, checked against
the programs and scripts of this build, so that a renamed option, command,
script, preset, build option or test leaves no page telling a person to run
something that no longer exists.

Usage: docs_commands.py SOURCE_DIR BIN_DIR BUILD_DIR

Every shell block (```sh) of those pages is read line by line (a trailing
backslash joins the next line). In each command of a line:
  quillet-cli   its command words must be the longest run of leading words
                that --help lists as a command, and every --option must be
                in that command's own help (quillet-cli WORDS --help);
  quillet-sim, quillet, quillet-portal, ./test, ./run (whose options are quillet's, plus
                --demo and --portal) and scripts/*.sh: every --option must be in the
                program's or script's own help; a script must exist and be
                executable; scripts/bench.sh's benchmarks are the ones its
                usage names, scripts/fuzz.sh's targets those of fuzz/;
  another program in a bin/ folder: every --option must be a string of its
                sources in bench/, fuzz/ or tools/;
  cmake --preset NAME: a preset of CMakePresets.json; -DQUILLET_*: an
                option or cache variable of the CMake files;
  ctest ... -R PATTERN: PATTERN names at least one test of BUILD_DIR.
Every QUILLET_* a page names anywhere must be one of the CMake files' too.
Prints each finding with its page and line; exits 1 if there is any.
"""
import glob
import os
import re
import shlex
import subprocess
import sys

src, bin_dir, build_dir = sys.argv[1:4]
pages = [os.path.join(src, p) for p in ("README.md", "CONTRIBUTING.md")]
pages += sorted(glob.glob(os.path.join(src, "docs", "*.md")))
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")


def help_of(argv):
    run = subprocess.run(argv + ["--help"], cwd=src, env=env, capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        sys.exit(f"{' '.join(argv)} --help failed: {run.stderr.strip()}")
    return run.stdout


def options_in(text):
    return set(re.findall(r"--[a-z][a-z0-9-]*", text))


cli_help = help_of([os.path.join(bin_dir, "quillet-cli")])
# A command's options: those its own help names (quillet-cli archive list --help).
command_options = {}
# A command's words start a line of the help's list of commands, before two
# blanks, an option or an argument's name: "  archive gaps --instrument ID  ...".
cli_phrases = set()
for m in re.finditer(r"^  ([a-z][a-z-]*(?: [a-z][a-z-]*)*)", cli_help, re.M):
    cli_phrases.add(re.split(r"  ", m.group(1))[0])
program_options = {
    "quillet-sim": options_in(help_of([os.path.join(bin_dir, "quillet-sim")])),
    "quillet": options_in(help_of([os.path.join(bin_dir, "quillet")])),
}
program_options["./run"] = program_options["quillet"] | {"--demo", "--portal"}
if os.path.exists(os.path.join(bin_dir, "quillet-portal")):
    program_options["quillet-portal"] = options_in(help_of([os.path.join(bin_dir, "quillet-portal")]))
program_options["./test"] = options_in(help_of(["./test"]))

cmake_text = ""
for root, dirs, files in os.walk(src):
    dirs[:] = [d for d in dirs if d not in ("build", ".git")]
    for f in files:
        if f == "CMakeLists.txt" or f.endswith(".cmake"):
            cmake_text += open(os.path.join(root, f), encoding="utf-8").read()
cmake_names = set(re.findall(r"(?:option|set)\((QUILLET_[A-Z_]+)", cmake_text))
presets = set(re.findall(r'"name": "([^"]+)"', open(os.path.join(src, "CMakePresets.json")).read()))
bench_usage = re.search(r"scripts/bench\.sh \[([a-z|-]+)\]", open(os.path.join(src, "scripts/bench.sh")).read())
benchmarks = set(bench_usage.group(1).split("|")) if bench_usage else set()
deps_usage = re.search(r"scripts/deps\.sh ([a-z|]+)", open(os.path.join(src, "scripts/deps.sh")).read())
dep_groups = set(deps_usage.group(1).split("|")) if deps_usage else set()
fuzz_targets = {os.path.basename(f)[:-len("_fuzz.cpp")] for f in glob.glob(os.path.join(src, "fuzz", "*_fuzz.cpp"))}
sources = ""
for room in ("bench", "fuzz", "tools"):
    for f in glob.glob(os.path.join(src, room, "**", "*.cpp"), recursive=True):
        sources += open(f, encoding="utf-8").read()

findings = []


def finding(where, text):
    findings.append(f"{where}: {text}")


def check_command(where, words):
    """words: one simple command, already split, shell operators removed."""
    while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):  # VAR=value before the program
        words = words[1:]
    if words and words[0] in ("sudo", "nice", "time"):
        words = words[1:]
        while words and (words[0].startswith("-") or words[0].isdigit()):
            words = words[1:]
    if not words:
        return
    prog, args = words[0], words[1:]
    name = os.path.basename(prog)
    opts = [a.split("=", 1)[0] for a in args if a.startswith("--")]
    if name == "quillet-cli":
        plain = []
        for a in args:
            if a.startswith("-"):
                break
            plain.append(a)
        k = max((k for k in range(1, len(plain) + 1) if " ".join(plain[:k]) in cli_phrases), default=0)
        if k == 0:
            finding(where, f"quillet-cli has no command '{' '.join(plain)}'")
            return
        phrase = " ".join(plain[:k])
        if phrase not in command_options:
            command_options[phrase] = options_in(help_of([os.path.join(bin_dir, "quillet-cli")] + plain[:k]))
        for o in opts:
            if o not in command_options[phrase]:
                finding(where, f"quillet-cli {phrase} --help names no option {o}")
    elif name in program_options or prog in program_options:
        known = program_options.get(prog, program_options.get(name))
        for o in opts:
            if o not in known:
                finding(where, f"{prog} --help names no option {o}")
    elif prog.startswith("scripts/"):
        path = os.path.join(src, prog)
        if not os.access(path, os.X_OK):
            finding(where, f"{prog} is not an executable script of the tree")
            return
        text = open(path, encoding="utf-8").read()
        for o in opts:
            if o not in options_in(text):
                finding(where, f"{prog} takes no option {o}")
        plain = [a for a in args if not a.startswith("-") and not a.isdigit()]
        if prog == "scripts/bench.sh":
            for a in plain:
                if a not in benchmarks:
                    finding(where, f"scripts/bench.sh has no benchmark '{a}'")
        if prog == "scripts/deps.sh":
            for a in plain:
                if a not in dep_groups:
                    finding(where, f"scripts/deps.sh has no group '{a}'")
        if prog == "scripts/fuzz.sh":
            for a in plain:
                if a not in fuzz_targets:
                    finding(where, f"fuzz/ has no target '{a}'")
    elif "/bin/" in prog:
        for o in opts:
            if f'"{o}"' not in sources:
                finding(where, f"{name} takes no option {o} (no such string in bench/, fuzz/ or tools/)")
    elif prog == "cmake":
        for i, a in enumerate(args):
            if a == "--preset" and i + 1 < len(args) and args[i + 1] not in presets:
                finding(where, f"CMakePresets.json has no preset '{args[i + 1]}'")
            m = re.match(r"-D(QUILLET_[A-Z_]+)=", a)
            if m and m.group(1) not in cmake_names:
                finding(where, f"the CMake files define no {m.group(1)}")
    elif prog == "ctest":
        for i, a in enumerate(args):
            if a == "-R" and i + 1 < len(args):
                listed = subprocess.run(["ctest", "--test-dir", build_dir, "-N", "-R", args[i + 1]],
                                        capture_output=True, text=True)
                if not re.search(r"Total Tests: [1-9]", listed.stdout):
                    finding(where, f"no test of the build matches -R {args[i + 1]}")


for page in pages:
    rel = os.path.relpath(page, src)
    text = open(page, encoding="utf-8").read()
    for name in set(re.findall(r"\bQUILLET_[A-Z_]+\b", text)):
        if name not in cmake_names:
            finding(rel, f"names {name}, which the CMake files do not define")
    in_sh = False
    pending, start = "", 0
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("```"):
            in_sh = line.strip() == "```sh" and not in_sh
            continue
        if not in_sh:
            continue
        if not pending:
            start = number
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        command, pending = pending + line, ""
        try:
            lexer = shlex.shlex(command, posix=True, punctuation_chars=True)
            lexer.whitespace_split = True
            lexer.commenters = "#"
            tokens = list(lexer)
        except ValueError as e:
            finding(f"{rel}:{start}", f"does not read as a shell line ({e})")
            continue
        words, skip = [], False
        for t in tokens + [";"]:
            if t in (">", "<", ">>", ">&", "<&"):
                skip = True  # the next word is a file or a descriptor, not an argument
            elif t and set(t) <= set("&|;()"):
                check_command(f"{rel}:{start}", words)
                words, skip = [], False
            elif skip:
                skip = False
            else:
                words.append(t)

for f in findings:
    print(f)
print(f"{len(findings)} finding(s) in {len(pages)} pages")
sys.exit(1 if findings else 0)
