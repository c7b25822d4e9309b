// What the designer's window finds behind the framework's plugin instance it shares a
// process with.
#pragma once

class DesignerSession;

class DpfDesigner {
public:
    virtual ~DpfDesigner() = default;
    virtual DesignerSession* designer() = 0;
};
