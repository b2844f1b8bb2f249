// The checks across options, made once after the options file and the command line are applied.
#pragma once

// True when the options may be used together; creates the output directory when only its last
// component is missing. False after one error message naming the conflict or the directory.
bool validate_options();
