#include "app/keep_painting.h"

namespace rd::app {
namespace {
int g_depth = 0;  // GUI thread only
}

int gui_wait_depth() { return g_depth; }
void enter_gui_wait() { ++g_depth; }
void leave_gui_wait() { --g_depth; }

}  // namespace rd::app
