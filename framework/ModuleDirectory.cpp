/*
 * Keeps one process-wide directory pointer: a later setInstance replaces the earlier one, and
 * instance gives null until the first. The null answers let a directory leave out these dialogs
 * and actions.
 */
#include "ModuleDirectory.h"

namespace {

ModuleDirectory *s_directory = nullptr;

} // namespace

ModuleDirectory::~ModuleDirectory() = default;

ModuleDirectory *ModuleDirectory::instance()
{
    return s_directory;
}

void ModuleDirectory::setInstance(ModuleDirectory *directory)
{
    s_directory = directory;
}

QDialog *ModuleDirectory::createModuleConfigDialog(int, QWidget *) const
{
    return nullptr;
}

QDialog *ModuleDirectory::createModuleInformation(int, QWidget *) const
{
    return nullptr;
}

ActionGroup *ModuleDirectory::formCreationActions(Form *) const
{
    return nullptr;
}
