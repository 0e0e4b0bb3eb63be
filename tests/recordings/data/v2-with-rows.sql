-- A database file as a version at migration "v2" left it: the two-column full-text index with its
-- triggers, no tags or attachment columns yet, and three cached notes.
CREATE TABLE kestrelune_migrations (identifier TEXT NOT NULL PRIMARY KEY);
INSERT INTO kestrelune_migrations (identifier) VALUES ('v1'), ('v2');

CREATE TABLE "recordings" ("id" TEXT PRIMARY KEY, "title" TEXT, "transcript" TEXT,
    "createdAt" DATETIME NOT NULL, "updatedAt" DATETIME NOT NULL, "rawData" TEXT NOT NULL);
CREATE VIRTUAL TABLE "recordings_fts" USING fts5(title, transcript, content='recordings');
CREATE TRIGGER "__recordings_fts_ai" AFTER INSERT ON "recordings" BEGIN
    INSERT INTO "recordings_fts"("rowid", "title", "transcript") VALUES (new."rowid", new."title", new."transcript");
END;
CREATE TRIGGER "__recordings_fts_ad" AFTER DELETE ON "recordings" BEGIN
    INSERT INTO "recordings_fts"("recordings_fts", "rowid", "title", "transcript")
        VALUES ('delete', old."rowid", old."title", old."transcript");
END;
CREATE TRIGGER "__recordings_fts_au" AFTER UPDATE ON "recordings" BEGIN
    INSERT INTO "recordings_fts"("recordings_fts", "rowid", "title", "transcript")
        VALUES ('delete', old."rowid", old."title", old."transcript");
    INSERT INTO "recordings_fts"("rowid", "title", "transcript") VALUES (new."rowid", new."title", new."transcript");
END;
CREATE INDEX "idx_recordings_updatedAt" ON "recordings"("updatedAt");
CREATE INDEX "idx_recordings_createdAt" ON "recordings"("createdAt");
ALTER TABLE "recordings" ADD COLUMN "user_id" INTEGER;
CREATE INDEX "idx_recordings_user_id" ON "recordings"("user_id");

INSERT INTO "recordings" ("id", "title", "transcript", "createdAt", "updatedAt", "rawData", "user_id") VALUES
    ('rec-old-1', 'Lighthouse restoration', 'Paint the lantern room before winter.',
        '2024-01-02 09:00:00.000', '2024-01-02 09:00:00.000',
        '{"id":"rec-old-1","title":"Lighthouse restoration","transcript":"Paint the lantern room before winter.","duration":61000,"created_at":"2024-01-02T09:00:00.000Z","user_id":7}',
        7),
    ('rec-old-2', 'Ferry timetable', 'The lighthouse tour leaves at noon.',
        '2024-01-03 10:30:00.250', '2024-01-03 10:30:00.250',
        '{"id":"rec-old-2","title":"Ferry timetable","transcript":"The lighthouse tour leaves at noon.","duration":12500.5,"created_at":"2024-01-03T10:30:00.250Z"}',
        NULL),
    ('rec-old-3', 'Garden plan', 'Tomatoes along the south wall.',
        '2024-01-04 08:15:00.000', '2024-01-04 08:15:00.000',
        '{"id":"rec-old-3","title":"Garden plan","transcript":"Tomatoes along the south wall.","duration":3000,"created_at":"2024-01-04T08:15:00Z","user_id":8}',
        8);
