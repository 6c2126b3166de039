// The game-program compiler's driver: runs the stages of one compile in turn
// (parse, generate, lay out), each only when the one before found no error.
#include "progc.h"

#include "gen.h"
#include "image.h"
#include "parse.h"

bool Progc_Build(compile_t &cc, const std::vector<std::string> &sources,
                 std::vector<uint8_t> &image) {
    cc.diag.warnings_are_errors = cc.opt.warnings_are_errors;
    Type_Init(cc);
    cc.strings.assign(1, '\0'); // offset 0: the empty string
    Parse_Program(cc, sources);
    // Semantic errors after syntax errors are mostly echoes; stop here.
    if (cc.diag.errors > 0)
        return false;
    Gen_Program(cc);
    if (cc.diag.errors > 0)
        return false;
    return Image_Build(cc, image);
}
