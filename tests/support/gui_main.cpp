// SPDX-License-Identifier: BSD-3-Clause
// Linked into GUI test binaries as their main().
int quillon_gui_test_main(int argc, char** argv);

int main(int argc, char** argv)
{
    return quillon_gui_test_main(argc, argv);
}
