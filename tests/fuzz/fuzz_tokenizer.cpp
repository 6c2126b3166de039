// The tokenizer: the input is text, split into tokens the way entity lists
// and saved games are read, each token read as a number as the engine reads
// values, and split into lines tokenized as console commands.
#include "common/common.h"
#include "console/cmd.h"
#include "fuzz_engine.h"

FUZZ_TARGET {
    Fuzz_StartEngine();
    std::string text(reinterpret_cast<const char *>(data), size);
    double sum = 0;
    for (const char *p = COM_Parse(text.c_str()); p; p = COM_Parse(p))
        sum += COM_atof(com_token) + static_cast<float>(COM_atoi(com_token));

    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        Cmd_TokenizeString(text.substr(start, end - start).c_str());
        for (int i = 0; i < Cmd_Argc(); i++)
            sum += Cmd_Argv(i)[0];
        start = end + 1;
    }
    Fuzz_Use(sum);
}
