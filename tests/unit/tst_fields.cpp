// Field values: how a stored value is checked and converted for its field's kind,
// and how result columns are named.
#include "untDataError.h"
#include "untFields.h"

#include <QtTest>

Q_DECLARE_METATYPE(TFieldKind)

class TTestFields : public QObject
{
    Q_OBJECT
private slots:
    void uniqueNames_data();
    void uniqueNames();
    void convert_data();
    void convert();
    void typedNullsAreNull();
};

void TTestFields::uniqueNames_data()
{
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("distinct names kept") << QStringList{"ID", "Name"} << QStringList{"ID", "Name"};
    QTest::newRow("unnamed get COLUMN numbers") << QStringList{"", "A", ""} << QStringList{"COLUMN1", "A", "COLUMN2"};
    QTest::newRow("second Amount is Amount_1") << QStringList{"Amount", "Amount"} << QStringList{"Amount", "Amount_1"};
    QTest::newRow("letter case ignored, own spelling kept")
        << QStringList{"Amount", "AMOUNT", "amount"} << QStringList{"Amount", "AMOUNT_1", "amount_2"};
    QTest::newRow("number skips names already taken")
        << QStringList{"A_1", "A", "A"} << QStringList{"A_1", "A", "A_2"};
    QTest::newRow("COLUMN number skips a real COLUMN1")
        << QStringList{"COLUMN1", ""} << QStringList{"COLUMN1", "COLUMN2"};
    QTest::newRow("a later real name meets a made one")
        << QStringList{"", "COLUMN1"} << QStringList{"COLUMN1", "COLUMN1_1"};
}

void TTestFields::uniqueNames()
{
    QFETCH(QStringList, columns);
    QFETCH(QStringList, fields);
    QCOMPARE(UniqueFieldNames(columns), fields);
}

void TTestFields::convert_data()
{
    QTest::addColumn<TFieldKind>("kind");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");  // invalid: refused with an error
    QTest::addColumn<QString>("error");

    QTest::newRow("integer from text") << TFieldKind::Integer << QVariant("42") << QVariant(42) << "";
    QTest::newRow("integer from padded text") << TFieldKind::Integer << QVariant(" -7 ") << QVariant(-7) << "";
    QTest::newRow("integer refuses a fraction") << TFieldKind::Integer << QVariant("1.5") << QVariant()
                                                << "'1.5' is not a valid integer value for 'F'";
    QTest::newRow("integer refuses letters") << TFieldKind::Integer << QVariant("12a") << QVariant()
                                             << "'12a' is not a valid integer value for 'F'";
    QTest::newRow("integer refuses out of range") << TFieldKind::Integer << QVariant(qlonglong(1) << 40)
                                                  << QVariant() << "'1099511627776' is not a valid integer value for 'F'";
    QTest::newRow("integer refuses big text") << TFieldKind::Integer << QVariant("3000000000") << QVariant()
                                              << "'3000000000' is not a valid integer value for 'F'";
    QTest::newRow("integer from bool") << TFieldKind::Integer << QVariant(true) << QVariant(1) << "";
    QTest::newRow("boolean from int") << TFieldKind::Boolean << QVariant(0) << QVariant(false) << "";
    QTest::newRow("boolean from text") << TFieldKind::Boolean << QVariant("True") << QVariant(true) << "";
    QTest::newRow("boolean refuses other text") << TFieldKind::Boolean << QVariant("yes") << QVariant()
                                                << "'yes' is not a valid boolean value for 'F'";
    QTest::newRow("text from int") << TFieldKind::String << QVariant(5) << QVariant("5") << "";
    QTest::newRow("untyped keeps its type") << TFieldKind::Unknown << QVariant(5) << QVariant(5) << "";
}

void TTestFields::convert()
{
    QFETCH(TFieldKind, kind);
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    QFETCH(QString, error);
    try {
        const QVariant Result = ConvertToKind(value, kind, QStringLiteral("F"));
        QVERIFY2(error.isEmpty(), "accepted a value it should refuse");
        QCOMPARE(Result.metaType(), expected.metaType());
        QCOMPARE(Result, expected);
    } catch (const TDataError& Error) {
        QCOMPARE(Error.Message(), error);
    }
}

void TTestFields::typedNullsAreNull()
{
    // A null keeps a type, so the driver binds it as that type and not as binary.
    for (TFieldKind Kind : {TFieldKind::Integer, TFieldKind::Boolean, TFieldKind::String, TFieldKind::Unknown}) {
        const QVariant Null = ConvertToKind(QVariant(), Kind, QStringLiteral("F"));
        QVERIFY(Null.isValid());
        QVERIFY(Null.isNull());
    }
    QCOMPARE(ConvertToKind(QVariant(), TFieldKind::Integer, QStringLiteral("F")).metaType(), QMetaType::fromType<int>());
    QCOMPARE(ConvertToKind(QString(""), TFieldKind::Integer, QStringLiteral("F")).isNull(), true);
    TParam Untyped(QStringLiteral("P"));
    QCOMPARE(Untyped.BindValue().metaType(), QMetaType::fromType<QString>());
    QVERIFY(Untyped.BindValue().isNull());
}

QTEST_APPLESS_MAIN(TTestFields)
#include "tst_fields.moc"
