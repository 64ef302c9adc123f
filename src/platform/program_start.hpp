// What the program sets up before anything else: its arguments as UTF-8 and standard streams
// that show its text correctly.
#pragma once

#include <string>
#include <vector>

namespace tandrel::platform {

// The arguments after the program name, as UTF-8. Windows reads them from the wide command
// line, so every character arrives whatever the system's code page.
std::vector<std::string> program_arguments(int argc, char** argv);

// Windows: a windowed program started without a console (by the Run key at login) stays
// without one; started from a terminal it writes to that terminal's console, whose code page it
// leaves alone (the shell runs on beside it). The console twin's output to its console is shown
// as UTF-8: the console's output code page is switched while it runs and restored when it
// ends. Output redirected to a file or pipe is left alone. Elsewhere there is nothing to do.
void prepare_standard_streams();

}  // namespace tandrel::platform
