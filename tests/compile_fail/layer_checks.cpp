// Includes across the layers, each compiled as a file of one layer sees src/: LAYER_CASE picks one.
// Case 0 includes the layer's own headers and those below it and must compile, so that the other
// cases, each an include of a layer above, fail for the missing header alone.
#if LAYER_CASE == 0
#include "base/text.h"
#include "config/options.h"
#include "output/messages.h"
#include "tasks/task_queue.h"
#elif LAYER_CASE == 1
#include "output/messages.h"
#elif LAYER_CASE == 2
#include "config/options.h"
#elif LAYER_CASE == 3
#include "tasks/task_queue.h"
#elif LAYER_CASE == 4
#include "exec/run_records.h"
#elif LAYER_CASE == 5
#include "driver/run_program.h"
#elif LAYER_CASE == 6
#include "driver/supervisor_posix.h"
#endif

int layer_check() {
    return LAYER_CASE;
}
