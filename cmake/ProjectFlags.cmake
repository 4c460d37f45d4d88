# One place for the language level, warnings and Qt's safety macros;
# every target of the project links rsm_flags.
add_library(rsm_flags INTERFACE)
target_compile_features(rsm_flags INTERFACE cxx_std_20)
target_compile_definitions(rsm_flags INTERFACE
    QT_NO_CONTEXTLESS_CONNECT
    QT_USE_QSTRINGBUILDER
    QT_NO_FOREACH)

# The program's own sources spell every text out; tests may use plain literals.
add_library(rsm_strict_strings INTERFACE)
target_compile_definitions(rsm_strict_strings INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING)
if(MSVC)
    target_compile_options(rsm_flags INTERFACE /W4 /utf-8 /permissive- /Zc:__cplusplus)
else()
    target_compile_options(rsm_flags INTERFACE
        -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual)
endif()

option(RSM_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(RSM_SANITIZE AND NOT MSVC)
    target_compile_options(rsm_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(rsm_flags INTERFACE -fsanitize=address,undefined)
endif()
