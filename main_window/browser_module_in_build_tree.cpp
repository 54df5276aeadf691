// Linked into tests and benchmarks only: they find the web engine module where the build left it.

#include "main_window/browser_pane.h"

namespace {

const bool registered = [] {
    addBrowserModuleFolder(QStringLiteral(QUORVEL_BROWSER_MODULE_BUILD_DIR));
    return true;
}();

} // namespace
