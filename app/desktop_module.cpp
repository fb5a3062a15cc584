// The desktop module's bytes, compiled into the program as they are (see desktop_loader.cpp). The build
// names the file, with its debugging information taken out, in METERLY_DESKTOP_MODULE.
__asm__(".section .rodata.meterly_desktop_module,\"a\",@progbits\n"
        ".balign 64\n"
        ".globl meterly_desktop_module_start\n"
        ".hidden meterly_desktop_module_start\n"
        "meterly_desktop_module_start:\n"
        ".incbin \"" METERLY_DESKTOP_MODULE "\"\n"
        ".globl meterly_desktop_module_end\n"
        ".hidden meterly_desktop_module_end\n"
        "meterly_desktop_module_end:\n"
        ".previous\n");
