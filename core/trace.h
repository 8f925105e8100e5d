// Debug trace of the program-start path through OutputDebugStringW: no file, no level, always on.
#pragma once

#include <string>

// Starts every line of the tracing routines.
extern const wchar_t TRACE_PREFIX[];

// One line of a tracing routine: TRACE_PREFIX, the routine's label ("HRESULT StartExeFile",
// "STDMETHODIMP CClass::Method"), a blank and `message`; no line end. Throws std::bad_alloc.
std::wstring TraceText(const wchar_t* label, const std::wstring& message);
// Writes a line made by TraceText.
void EmitTrace(const std::wstring& line) noexcept;
// TraceText, then EmitTrace. Throws std::bad_alloc; the callers' exception walls turn it into
// E_OUTOFMEMORY.
void TraceLine(const wchar_t* label, const std::wstring& message);

// Formatted traces with the caller's own prefix text; each begins with a line feed.
void DebugTrace(const wchar_t* text);
void DebugTrace(const wchar_t* prefix, int n1);
void DebugTrace(const wchar_t* prefix, int n1, int n2);
void DebugTrace(const wchar_t* prefix, int n1, int n2, int n3);
void DebugTrace(const wchar_t* prefix, int n1, int n2, int n3, int n4);
void DebugTrace(const wchar_t* prefix, const wchar_t* s1);
void DebugTrace(const wchar_t* prefix, const wchar_t* s1, const wchar_t* s2);
void DebugTrace(const wchar_t* prefix, double d1);
void DebugTrace(const wchar_t* prefix, double d1, double d2);
