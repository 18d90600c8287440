// Text of an operating-system error as every message of the program shows it: the system's message for
// the code, then " (os error ", the code in decimal and ")".
#pragma once

#include <string>
#include <system_error>

std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);
