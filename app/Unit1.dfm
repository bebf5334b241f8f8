object Form1: TForm1
  Left = 272
  Top = 166
  BorderStyle = bsDialog
  ClientHeight = 28
  ClientWidth = 303
  Color = clBtnFace
  Font.Charset = SHIFTJIS_CHARSET
  Font.Color = clWindowText
  Font.Height = -12
  Font.Name = 'ＭＳ Ｐゴシック'
  Font.Style = []
  OldCreateOrder = True
  Position = poScreenCenter
  Visible = True
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 12
  object FindFile1: TFindFile
    FileMask.Strings = (
      '*.*')
    IsFindSub = True
    CheckTimeIs = tmNone
    CheckTimeKind = tmCreate
    OnFind = FindFile1Find
  end
end
