// `jx740-sim usb`: virtual amplifiers on an emulated USB bus, and one program run on it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Serves the amplifiers of `arguments` (the words after "usb") as USB devices, runs the
// program after "--" under umockdev's preload until it ends, and gives its exit status. The
// control socket in `bus` serves plug, unplug, list, fault and settings meanwhile.
int RunUsb(const std::filesystem::path& bus, const std::vector<std::string>& arguments);

// "NAME[:OPTIONS]" of --amp as the words of `plug` ("NAME", "--model", "KT210", ...): OPTIONS
// are comma-separated plug options without their dashes, a value after '='.
std::vector<std::string> AmpWords(const std::string& text);
