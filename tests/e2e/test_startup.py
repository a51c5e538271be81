"""Start-up: banner, language choice from LANG, the default task file, and the
two-line run of a program that has no task."""

import pytest

from harness import BANNER, DEFAULT_TASKS, START, DirWatch, append, match, notice, write_new

# (environment, language the program must choose)
LANG_CASES = [
    pytest.param({}, "en", id="LANG-unset"),
    pytest.param({"LANG": ""}, "en", id="LANG-empty"),
    pytest.param({"LANG": "C.UTF-8"}, "en", id="C.UTF-8"),
    pytest.param({"LANG": "zh_CN.UTF-8"}, "zh", id="zh_CN.UTF-8"),
    pytest.param({"LANG": "ZH_CN"}, "en", id="ZH_CN-capitals"),
    pytest.param({"LANG": "Lozhka"}, "zh", id="zh-inside-a-word"),
    pytest.param({"LANG": "z h"}, "en", id="z-and-h-apart"),
]


@pytest.mark.parametrize("env, lang", LANG_CASES)
def test_first_run_writes_default_task_file_in_chosen_language(run, tmp_path, env, lang):
    p = run(env=env)
    p.wait_line(START[lang])
    assert p.output == BANNER + START[lang]
    content = (tmp_path / "tasks.txt").read_bytes()
    assert content == DEFAULT_TASKS[lang]
    assert len(content) == {"en": 142, "zh": 155}[lang]
    # The default tasks are running, so the program does not end by itself.
    assert p.proc.poll() is None


def test_variable_name_case(run, target):
    # Windows looks environment variables up without regard to letter case;
    # a POSIX environment keeps `lang` and `LANG` apart.
    p = run(env={"lang": "zh_CN.UTF-8"})
    expected = "zh" if target.wine else "en"
    p.wait_line(START[expected])
    assert p.output == BANNER + START[expected]


@pytest.mark.parametrize("lang", ["en", "zh"])
def test_first_run_starts_the_default_tasks(run, tmp_path, target, lang):
    # App_Monitor watches ./logs/app*.log; the file appears after the first
    # poll has found the directory empty, so it is read from its start.
    (tmp_path / "logs").mkdir()
    watch = DirWatch(tmp_path / "logs")
    try:
        p = run(lang="zh_CN.UTF-8" if lang == "zh" else "C")
        p.wait_line(START[lang])
        assert (tmp_path / "tasks.txt").read_bytes() == DEFAULT_TASKS[lang]
        watch.wait_listed(target.timeout, "the first poll of App_Monitor")
    finally:
        watch.close()
    write_new(tmp_path / "logs" / "app1.log", b"Error already here\n")
    log_path = target.path("logs", "app1.log")
    name = "应用监控" if lang == "zh" else "App_Monitor"
    p.wait_line(match(name, "Error", "Error already here", lang))
    append(tmp_path / "logs" / "app1.log", "a CRITICAL event\nnothing here\nerror again\n")
    p.wait_line(match(name, "Error", "error again", lang))
    assert p.lines() == [
        BANNER,
        START[lang],
        notice(log_path, lang),
        match(name, "Error", "Error already here", lang),
        match(name, "Critical", "a CRITICAL event", lang),
        match(name, "Error", "error again", lang),
    ]


# Task files that give no task: the program prints two lines and ends with 0.
NO_TASK_FILES = [
    pytest.param(b"", id="empty-file"),
    pytest.param(b"# only a comment\n\n   # indented comment\r\n\t\n"
                 b"two|fields\nno separators at all\n#a|b|c", id="comments-blanks-short-lines"),
    pytest.param(None, id="directory-named-tasks.txt"),
    pytest.param(b"\xef\xbb\xbf# Name | GlobPattern | Keywords(split by comma)\r\n",
                 id="utf8-mark-then-comment"),
]


@pytest.mark.parametrize("lang", ["en", "zh"])
@pytest.mark.parametrize("content", NO_TASK_FILES)
def test_no_task_prints_two_lines_and_exits_zero(run, tmp_path, target, content, lang):
    if content is None:
        (tmp_path / "tasks.txt").mkdir()
        p = run(lang="zh_CN.UTF-8" if lang == "zh" else None)
    else:
        p = run(tasks=content, lang="zh_CN.UTF-8" if lang == "zh" else None)
    assert p.wait_exit() == 0
    assert p.output == BANNER + START[lang]
    if content is None:
        assert (tmp_path / "tasks.txt").is_dir()
        assert list((tmp_path / "tasks.txt").iterdir()) == []
    # Nothing else is created by a run without tasks.
    assert sorted(x.name for x in tmp_path.iterdir()) == ["tasks.txt"]


def test_utf8_mark_before_a_comment_leaves_it_a_comment(run, tmp_path, target):
    # Notepad's "UTF-8 with BOM": the mark is not part of the first line,
    # so the commented-out example stays a comment and only the task after
    # it runs (were the comment a task too, it would follow the same file
    # and report the same line a second time).
    write_new(tmp_path / "bom" / "app1.log", b"")
    p = run(tasks=b"\xef\xbb\xbf# Name | bom/app*.log | ERROR\nApp | bom/app*.log | ERROR\n")
    n = notice(target.path("bom", "app1.log"))
    p.wait_line(n)
    append(tmp_path / "bom" / "app1.log", "ERROR bom\nsync ERROR\n")
    m = [match("App", "ERROR", "ERROR bom"), match("App", "ERROR", "sync ERROR")]
    p.wait_line(m[1])
    assert p.lines() == [BANNER, START["en"], n] + m
