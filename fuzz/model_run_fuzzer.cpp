// The whole tool as a process, on the eight input files that the input holds
// (model_input.h): the built tamrill runs in a child process in the scratch directory.
// Its exit status must be one of the run's (0, 1, 5, 7, 12); a death by a signal, or a
// sanitizer report (which aborts the child), is turned into abort() here. The child
// is no part of the coverage the fuzzer sees: this target is run on the corpus that
// model_stages_fuzzer grows, whose inputs reach the stages' paths.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "model_input.h"

using fuzzsupport::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The run's log goes to the folder of its name in the training directory.
    ::mkdir(fuzzsupport::Scratch("run").c_str(), 0777);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzzsupport::ModelFiles files = fuzzsupport::SplitModelInput(data, size);
    if (fuzzsupport::TablesTooLarge(files)) return 0;

    std::vector<std::string> args = {TAMRILL_TOOL, "-nrun", "-Oout.prots", "-Mout.map",
                                     "-Pout.mapp"};
    fuzzsupport::WriteModelFiles(files);
    for (size_t k = 0; k < files.size(); ++k) {
        args.push_back(std::string("-") + fuzzsupport::kModelFlags[k] +
                       fuzzsupport::kModelFiles[k]);
    }

    // Spawned, not forked: a copy of this large process for each run would cost more
    // than the run.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string trn = "SPCH_TRN=" + fuzzsupport::ScratchDir();
    char asan[] = "ASAN_OPTIONS=abort_on_error=1:detect_leaks=1";
    char ubsan[] = "UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1";
    char* envp[] = {trn.data(), asan, ubsan, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, fuzzsupport::ScratchDir().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    Check(spawned == 0, "the tool cannot be started");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    Check(!WIFSIGNALED(status), "the tool died by a signal",
          WIFSIGNALED(status) ? std::to_string(WTERMSIG(status)) : "");
    const int rc = WEXITSTATUS(status);
    Check(rc == 0 || rc == 1 || rc == 5 || rc == 7 || rc == 12, "illegal exit status",
          std::to_string(rc));
    return 0;
}
