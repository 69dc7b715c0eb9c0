#pragma once
// The budgets a fuzz target runs under unless the command line says otherwise: a slow input or
// one that grows memory is a finding, not something to wait out. Called from
// LLVMFuzzerInitialize, which only libFuzzer builds run.
#include <cstring>
#include <initializer_list>
#include <vector>

inline void AddFuzzBudgets(int* argc, char*** argv, std::initializer_list<const char*> defaults)
{
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    for (const char* d : defaults) {
        const char* eq = std::strchr(d, '=');
        const size_t keyLen = eq ? size_t(eq - d + 1) : std::strlen(d);
        bool given = false;
        for (int i = 1; i < *argc; ++i)
            given = given || std::strncmp((*argv)[i], d, keyLen) == 0;
        if (!given)
            args.push_back(const_cast<char*>(d));
    }
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
}
