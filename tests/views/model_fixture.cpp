// SPDX-License-Identifier: BSD-3-Clause
// Model test set-up: named rows and the model tester's complaint collector.
#include "tests/views/model_fixture.h"

#include <cstring>

#include "records/row_record.h"

QStringList ModelTesterFailures::s_failures;
QtMessageHandler ModelTesterFailures::s_previous = nullptr;

ModelTesterFailures::ModelTesterFailures()
{
    s_failures.clear();
    s_previous = qInstallMessageHandler(&ModelTesterFailures::handle);
}

ModelTesterFailures::~ModelTesterFailures()
{
    qInstallMessageHandler(s_previous);
}

void ModelTesterFailures::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && context.category != nullptr && std::strcmp(context.category, "qt.modeltest") == 0) {
        s_failures << message;
        return;
    }
    if (s_previous != nullptr)
        s_previous(type, context, message);
}

std::vector<PairSpec> named_info(const std::string& name)
{
    return { { code_field(19), text_field(name) } };
}

std::vector<PairSpec> named_values(const std::string& name)
{
    return { { code_field(23), hex_field(std::vector<unsigned char>(name.begin(), name.end())) } };
}

std::string record_name(const QVariant& userRoleValue)
{
    const auto* buf = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(userRoleValue.toULongLong()));
    if (buf == nullptr)
        return "?";
    if (buf[0] == 0)
        return "";
    if (!is_row_record(buf))
        return "?";
    std::string name = "?";
    for_each_record_line(buf + 2, 2, [&](const dataInfo* const* fields, int line) {
        if (line != 0)
            return;
        char text[kRecordCapacity + 1];
        char bgd[8];
        char color[8];
        conv_kv_data(fields[1], text, bgd, color);
        name = text;
    });
    return name;
}
