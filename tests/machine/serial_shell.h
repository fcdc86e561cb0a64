// The shell of the real ROM reached over QEMU's serial line: waiting for a text after a point, the serial text
// made plain, the boot to the prompt, and one typed line with what it printed.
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
// Boots to the prompt, ending the start-up countdown with a key; FALSE when it does not come.
bool ShellReachPrompt(QemuMachine& Qemu, std::chrono::seconds Limit = std::chrono::seconds(180));
// Types Line at the prompt and returns what it printed up to the next Prompt, plain and unwrapped; a prompt that
// does not come within Limit fails the test.
std::string ShellType(QemuMachine& Qemu, const std::string& Line, const std::string& Prompt,
                      std::chrono::seconds Limit = std::chrono::seconds(120));
