<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>FakeModule</name>
    <message>
        <source>Viewer</source>
        <translation>Просмотрщик</translation>
    </message>
</context>
</TS>
