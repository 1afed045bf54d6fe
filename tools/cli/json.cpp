#include "json.h"

#include "json_text.h"
#include "numbers.h"
#include "output.h"

#include <cstdio>

namespace json {

void SetNumber(Value &object, const char *key, std::uint64_t n)
{
    object[key] = n;
    if (n > (std::uint64_t{1} << 53))
        object["hex"] = tools::Hex(n, 16);
}

Value Error(const std::string &text)
{
    Value e = Value::object();
    e["error"] = text;
    return e;
}

Value Error(const std::string &text, std::uint32_t address)
{
    Value e = Value::object();
    e["address"] = address;
    e["error"] = text;
    return e;
}

Value Error(const std::string &text, const std::string &name, std::uint32_t address)
{
    Value e = Value::object();
    e["name"] = name;
    e["address"] = address;
    e["error"] = text;
    return e;
}

void AddError(Value &document, const Value &error)
{
    if (document.is_array())
        document.push_back(error);
    else
        document["error"] = error.at("error");
}

namespace {

std::string Text(const Value &v)
{
    return tools::JsonText(v);
}

} // namespace

void Print(const Value &document)
{
    std::fprintf(Results(), "%s\n", Text(document).c_str());
    std::fflush(Results());
}

List::List()
{
    std::fputs("[", Results());
}

void List::Add(const Value &entry)
{
    std::fprintf(Results(), "%s%s", first_ ? "" : ",", Text(entry).c_str());
    first_ = false;
}

void List::End()
{
    std::fputs("]\n", Results());
    std::fflush(Results());
}

void PrintFailure(bool list, const std::string &text)
{
    Value document = list ? Value::array() : Value::object();
    AddError(document, Error(text));
    Print(document);
}

} // namespace json
