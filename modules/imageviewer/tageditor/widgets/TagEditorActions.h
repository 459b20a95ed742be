/*
 * Declares the editor's commands as two layers of actions. TagEditorAction gives each command
 * access to its form, and a command overrides perform() with its work. EditAction adds a hook that
 * enables or disables a command by the kind of the current node; the commands that insert or
 * remove nodes derive from it.
 */
#pragma once

#include "ElementKind.h"
#include "FormAction.h"

// Declared only, as the header needs no more than a pointer; the cast in editorForm() needs the
// full class.
class DicomTagEditorForm;

// The tag editor's commands. Each acts on the form it was created for.
class TagEditorAction : public FormAction
{
    Q_OBJECT

public:
    TagEditorAction(Form *form, const QString &text, const QString &iconName);
    bool hasMenu() const override { return false; }

protected:
    // Looked up on each call rather than stored.
    DicomTagEditorForm *editorForm() const;
};

class CopyAction : public TagEditorAction
{
    Q_OBJECT

public:
    explicit CopyAction(Form *form);

public slots:
    void perform(bool checked) override;
};

// Works on the single current cell, not on the whole row.
class ShowDetailAction : public TagEditorAction
{
    Q_OBJECT

public:
    explicit ShowDetailAction(Form *form);

public slots:
    void perform(bool checked) override;
};

class ZoomInAction : public TagEditorAction
{
    Q_OBJECT

public:
    explicit ZoomInAction(Form *form);

public slots:
    void perform(bool checked) override;
};

class ZoomOutAction : public TagEditorAction
{
    Q_OBJECT

public:
    explicit ZoomOutAction(Form *form);

public slots:
    void perform(bool checked) override;
};

class ExpandAllAction : public TagEditorAction
{
    Q_OBJECT

public:
    explicit ExpandAllAction(Form *form);

public slots:
    void perform(bool checked) override;
};

// A fixed folding state, whatever was open before.
class OptimalViewAction : public TagEditorAction
{
    Q_OBJECT

public:
    explicit OptimalViewAction(Form *form);

public slots:
    void perform(bool checked) override;
};

class CollapseAllAction : public TagEditorAction
{
    Q_OBJECT

public:
    explicit CollapseAllAction(Form *form);

public slots:
    void perform(bool checked) override;
};

// The checked state stands for the find bar being shown.
class SearchAction : public TagEditorAction
{
    Q_OBJECT

public:
    explicit SearchAction(Form *form);

public slots:
    void perform(bool checked) override;
};

// Writes DICOM to the view's own path, after confirmation.
class SaveAction : public TagEditorAction
{
    Q_OBJECT

public:
    explicit SaveAction(Form *form);

public slots:
    void perform(bool checked) override;
};

// Can write DICOM or XML, by the extension of the chosen name.
class SaveAsAction : public TagEditorAction
{
    Q_OBJECT

public:
    explicit SaveAsAction(Form *form);

public slots:
    void perform(bool checked) override;
};

class EditCellAction : public TagEditorAction
{
    Q_OBJECT

public:
    explicit EditCellAction(Form *form);

public slots:
    void perform(bool checked) override;
};

// A command that changes the tree; enabled by the kind of the current node.
class EditAction : public TagEditorAction
{
    Q_OBJECT

public:
    EditAction(Form *form, const QString &text);
    // These classes do not watch the current node themselves, so this has to be called when it
    // changes.
    virtual void updateForElementKind(const ElementKind &kind);

public slots:
    // Empty in this class; subclasses supply the change to the tree.
    void perform(bool checked) override;
};

class AddElementAction : public EditAction
{
    Q_OBJECT

public:
    explicit AddElementAction(Form *form);
    void updateForElementKind(const ElementKind &kind) override;

public slots:
    void perform(bool checked) override;
};

// Adds beside a current item, or as the first child of a sequence.
class AddItemAction : public EditAction
{
    Q_OBJECT

public:
    explicit AddItemAction(Form *form);
    void updateForElementKind(const ElementKind &kind) override;

public slots:
    void perform(bool checked) override;
};

class AddSequenceAction : public EditAction
{
    Q_OBJECT

public:
    explicit AddSequenceAction(Form *form);
    void updateForElementKind(const ElementKind &kind) override;

public slots:
    void perform(bool checked) override;
};

// Asks before removing; the transfer syntax row is left in place.
class RemoveAction : public EditAction
{
    Q_OBJECT

public:
    explicit RemoveAction(Form *form);
    void updateForElementKind(const ElementKind &kind) override;

public slots:
    void perform(bool checked) override;
};
