// SPDX-License-Identifier: BSD-3-Clause
// Shared set-up of the model tests: a model over fresh files in a temporary working directory,
// rows that carry their own name, and a collector of QAbstractItemModelTester's complaints.
#pragma once

#include <QAbstractItemModelTester>
#include <QStringList>
#include <memory>
#include <string>

#include "tests/support/temp_cwd.h"
#include "tests/views/row_fixtures.h"
#include "views/largetreemodel.h"

// Collects the warnings of Qt's model tester (category "qt.modeltest") while it exists; every other
// message goes on to the previous handler.
class ModelTesterFailures
{
public:
    ModelTesterFailures();
    ~ModelTesterFailures();
    ModelTesterFailures(const ModelTesterFailures&) = delete;
    ModelTesterFailures& operator=(const ModelTesterFailures&) = delete;

    // Every complaint so far, one per line; empty when the model behaved.
    QString text() const { return s_failures.join('\n'); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static QStringList s_failures;
    static QtMessageHandler s_previous;
};

// The lines of a row named `name`: the info pair "Package"/name and one value pair of bytes.
std::vector<PairSpec> named_info(const std::string& name);
std::vector<PairSpec> named_values(const std::string& name);

// The name that named_info put into the record at a model's read buffer; "" for a buffer whose
// first byte is 0, "?" for anything else that is not such a record.
std::string record_name(const QVariant& userRoleValue);

struct ModelFixture {
    TempCwd cwd; // first: the model's files live in it
    LargeTreeModel model { "v.tavlo", "i.tavlo" };
    ModelTesterFailures failures;
    QAbstractItemModelTester tester { &model, QAbstractItemModelTester::FailureReportingMode::Warning };

    RowHandle top(const std::string& name, uint32_t attr = 0)
    {
        return model.appendRowPar_KV_P(make_pairs(named_info(name)), make_pairs(named_values(name)), attr);
    }
    RowHandle under(const RowHandle& parent, const std::string& name, uint32_t attr = 0)
    {
        return model.appendRowUnder_KV_P(parent, make_pairs(named_info(name)), make_pairs(named_values(name)), attr);
    }
    void sub(const std::string& name, uint32_t attr = 0)
    {
        model.appendRowSub_KV_P(make_pairs(named_info(name)), make_pairs(named_values(name)), attr);
    }
    void subSub(const std::string& name, uint32_t attr = 0)
    {
        model.appendRowSubSub_KV_P(make_pairs(named_info(name)), make_pairs(named_values(name)), attr);
    }
    // Announces every top-level row, as the refresh timer does.
    void announce() { model.update_data_rows(model.rowCount(), model.rowCount(0)); }
    std::string name(const QModelIndex& index) const { return record_name(model.data(index, Qt::UserRole)); }
    NodeMeta node(const QModelIndex& index) const
    {
        NodeMeta meta {};
        model.getNode(static_cast<long long>(index.internalId()), &meta);
        return meta;
    }
};
