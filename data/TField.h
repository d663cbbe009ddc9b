#pragma once

#include <QString>
#include <QVariant>

#include <functional>

class TZQuery;

// Field types, numbered as the platform's field-type enumeration numbers them.
enum TFieldType : int {
    ftUnknown = 0,
    ftString = 1, // 8-bit text (Windows-1252)
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
    ftTimeStamp = 36,
    ftFMTBcd = 37,
    ftFixedWideChar = 38,
    ftWideMemo = 39,
    ftLongWord = 42,
    ftShortint = 43,
    ftByte = 44,
    ftExtended = 45,
};

enum class TFieldKind { fkData, fkCalculated };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

bool IsTextFieldType(TFieldType type);
bool IsIntegerFieldType(TFieldType type);
bool IsNumericFieldType(TFieldType type);
// The type's name as the platform spells it ("ftWideString"), for messages.
QString FieldTypeName(TFieldType type);

// 8-bit text is Windows-1252; characters it lacks become '?'.
QByteArray ToWindows1252(QStringView text);
QString FromWindows1252(QByteArrayView bytes);

// A stored cell (the server's text form, or Windows-1252 for 8-bit calculated text) as a typed value,
// and back. Shared by fields, editing and sorting so every path reads a cell the same way.
QVariant DecodeCell(QByteArrayView bytes, TFieldType type, bool eightBit);
void EncodeValue(const QVariant& value, TFieldType type, bool eightBit, QByteArray& out);

// What a window declares of a field before the query opens; matched by name and type at opening.
struct TFieldDef
{
    QString name;       // component name, e.g. zqClientesidPessoa
    QString fieldName;  // result column
    TFieldType dataType = ftWideString;
    QString displayLabel;
    int displayWidth = 0; // 0: the default for the type
    int size = 0;
    bool required = false;
    bool visible = true;
    bool readOnly = false;
    TFieldKind kind = TFieldKind::fkData;
};

// One column of a query's result, read through the query's current row.
class TField
{
public:
    TField(TZQuery* dataSet, const TFieldDef& def, int index);

    TZQuery* DataSet() const { return m_dataSet; }
    const QString& Name() const { return m_def.name; }
    const QString& FieldName() const { return m_def.fieldName; }
    QString DisplayLabel() const { return m_def.displayLabel.isEmpty() ? m_def.fieldName : m_def.displayLabel; }
    void SetDisplayLabel(const QString& label);
    int DisplayWidth() const { return m_def.displayWidth; }
    void SetDisplayWidth(int width);
    int Size() const { return m_def.size; }
    bool Required() const { return m_def.required; }
    bool Visible() const { return m_def.visible; }
    void SetVisible(bool visible);
    bool ReadOnly() const { return m_def.readOnly; }
    TFieldType DataType() const { return m_def.dataType; }
    TFieldKind FieldKind() const { return m_def.kind; }
    bool Calculated() const { return m_def.kind == TFieldKind::fkCalculated; }
    int Index() const { return m_index; }
    TAlignment Alignment() const;
    // A memo field of the 8-bit kind; the wide memo is a separate class that is not one.
    bool IsMemoField() const { return m_def.dataType == ftMemo || m_def.dataType == ftFmtMemo; }
    // Wide memos show a placeholder in grids until told to show their text.
    bool DisplayFullText() const { return m_displayFullText; }
    void SetDisplayFullText(bool on);

    bool IsNull() const;
    QVariant Value() const;
    QVariant AsVariant() const { return Value(); }
    QString AsString() const;
    qint64 AsInteger() const;
    double AsFloat() const;
    bool AsBoolean() const;
    QByteArray AsBytes() const; // the stored bytes; Windows-1252 for ftString
    // Text for editing (through OnGetText when assigned) and for display.
    QString Text() const;
    QString DisplayText() const;
    void SetValue(const QVariant& value); // in edit, insert or calculation state
    void Clear() { SetValue(QVariant()); }

    std::function<QString(const TField& field, bool displayText)> OnGetText;

private:
    // The query keeps the field's cells; these say where, and how they are stored.
    friend class TZQuery;
    // Where the field's cells live in the query's row storage.
    int column() const { return m_column; }
    void setColumn(int column) { m_column = column; }
    // Calculated 8-bit text is stored as its Windows-1252 bytes; everything else as the server sends it.
    bool storedEightBit() const { return m_def.dataType == ftString && Calculated(); }
    TFieldDef& def() { return m_def; }

    TZQuery* m_dataSet;
    TFieldDef m_def;
    int m_index;
    int m_column = -1;
    bool m_displayFullText = false;
};
