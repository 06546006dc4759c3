/*
 * Runs bash scripts in a forked child for the tests: exec_shell sets up the child, and RunShell
 * waits for it through WaitTool, then reads back the output it left in scratch files.
 */
#include "ShellRun.h"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

// In the child: standard streams redirected, folder changed, then bash.
[[noreturn]] void exec_shell(const std::string &script, const std::string &cwd, const std::string &outPath,
                             const std::string &errPath)
{
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit ends the child without running the test process's exit handlers or flushing its copied
    // stream buffers.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.c_str()) != 0 || setenv("TRALVO", TRALVO_TOOL_PATH, 1) != 0)
        _exit(127);
    execl("/bin/bash", "bash", "-o", "pipefail", "-c", script.c_str(), static_cast<char *>(nullptr));
    _exit(127);
}

}  // namespace

ToolRun RunShell(const std::string &script, const std::string &cwd)
{
    ScratchDir streams;
    ToolRun run;
    const int pid = fork();
    if (pid == 0) exec_shell(script, cwd, streams / "out", streams / "err");
    // A failed fork gives -1, which WaitTool turns into status -1.
    run.status = WaitTool(pid);
    run.out = ReadBytes(streams / "out");
    run.err = ReadBytes(streams / "err");
    return run;
}

bool HaveCommand(const std::string &command)
{
    ScratchDir dir;
    return RunShell("command -v " + command + " >/dev/null", dir.path()).status == 0;
}

std::string ToolPath()
{
    return TRALVO_TOOL_PATH;
}
