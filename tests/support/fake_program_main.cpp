// A stand-in for mstsc, cmdkey or ping on Windows, where the tests cannot
// use shell scripts. Copied to bin/NAME.exe, it reads bin/NAME.fake and does
// what its lines say, in their order; each line is
// "key=value":
//   record=FILE   append each argument, one per line (UTF-8), to FILE
//   copy=FILE     copy the file that the first argument names to FILE
//   output=FILE   write FILE's bytes to standard output
//   credential=TARGET|FILE  append what the credential store holds for
//                 TARGET ("user|password" or "none") to FILE
//   sleep=MS      wait that long before ending
//   ended=FILE    append a line to FILE
//   exit=N        end with this status
// Plain Win32, linked statically: it needs no DLL beside it.
#include <windows.h>
#include <shellapi.h>
#include <wincred.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::wstring from_utf8(const std::string &text)
{
    std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), int(wide.size()));
    return wide;
}

std::string to_utf8(const std::wstring &text)
{
    std::string narrow(WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), narrow.data(), int(narrow.size()), nullptr, nullptr);
    return narrow;
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring plan_path(self);
    plan_path = plan_path.substr(0, plan_path.size() - 4) + L".fake"; // NAME.exe -> NAME.fake

    std::ifstream plan{std::filesystem::path(plan_path)};
    std::string line;
    int status = 0;
    while (std::getline(plan, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::wstring value = from_utf8(line.substr(equals + 1));
        if (key == "record") {
            std::ofstream out(std::filesystem::path(value), std::ios::app | std::ios::binary);
            for (int i = 1; i < argc; ++i)
                out << to_utf8(argv[i]) << '\n';
        } else if (key == "copy" && argc > 1) {
            CopyFileW(argv[1], value.c_str(), FALSE);
        } else if (key == "output") {
            std::ifstream in(std::filesystem::path(value), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            const std::string text = bytes.str();
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
        } else if (key == "credential") {
            const auto bar = value.find(L'|');
            const std::wstring target = value.substr(0, bar);
            std::ofstream out(std::filesystem::path(value.substr(bar + 1)), std::ios::app | std::ios::binary);
            PCREDENTIALW found = nullptr;
            if (CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
                const std::wstring password(reinterpret_cast<const wchar_t *>(found->CredentialBlob),
                                            found->CredentialBlobSize / sizeof(wchar_t));
                out << to_utf8(found->UserName ? found->UserName : L"") << '|' << to_utf8(password) << '\n';
                CredFree(found);
            } else {
                out << "none\n";
            }
        } else if (key == "sleep") {
            Sleep(DWORD(std::stoul(line.substr(equals + 1))));
        } else if (key == "ended") {
            std::ofstream(std::filesystem::path(value), std::ios::app | std::ios::binary) << "ended\n";
        } else if (key == "exit") {
            status = std::stoi(line.substr(equals + 1));
        }
    }
    return status;
}
