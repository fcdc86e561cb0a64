// The shell's serial console as the QEMU tests read it: waiting for a text after a point, the text without
// escape sequences and without the console's wrapping, the prompt, and a typed line's output.
#pragma once

#include <chrono>
#include <string>

#include "machine/qemu_machine.h"

// Waits until Text appears in the output after From; FALSE when Limit passes first.
bool WaitForAfter(QemuMachine& Qemu, const std::string& Text, size_t From, std::chrono::seconds Limit);
// The serial text without escape sequences and carriage returns.
std::string Plain(const std::string& Terminal);
// The console wraps at its 80th column: a line of exactly that width goes on in the next.
std::string Unwrapped(const std::string& Text);
// Boots to the prompt, ending the start-up countdown with a key.
void ReachPrompt(QemuMachine& Qemu);
// Types Line at the prompt and returns what it printed up to the next prompt.
std::string TypeAtPrompt(QemuMachine& Qemu, const std::string& Line, const std::string& Prompt = "Shell> ");
